// Placement and slide animation of the event popups, kept free of any window calls
// so that the corner choice, the rectangles and the tick rules can be checked alone.
#pragma once

// Placement state of a popup, named after the taskbar edge that the work area shows.
enum PopupPlacement : int {
    EDGE_BOTTOM = 200, // taskbar at the bottom: popup at the bottom right
    EDGE_TOP = 201,    // taskbar at the top: popup at the top right
    EDGE_OTHER = 202,  // taskbar at the right, or no edge found: popup at the bottom right
    EDGE_LEFT = 203,   // taskbar at the left: popup at the bottom left
};

// A rectangle by its edges; right and bottom lie just outside it.
struct PopupRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const PopupRect&, const PopupRect&) = default;
};

// A window position and size in screen pixels.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// Picks the corner from the work area of the primary screen and the screen size.
// The first matching rule wins: bottom, top, left, otherwise EDGE_OTHER.
PopupPlacement ChoosePlacement(const PopupRect& workArea, int screenWidth, int screenHeight);

// The rectangle of a fully shown popup of size width x height in the chosen corner.
PopupRect FinalRect(PopupPlacement placement, const PopupRect& workArea, int width, int height);

// The window rectangle while the popup is `extent` pixels high. At the bottom corners the
// lower edge stays 5 pixels above the work area's bottom and the upper edge moves; at the
// top corner the upper edge stays on the work area's top. Right-hand corners make the
// popup 10 pixels narrower than `width`; the left corner shifts it 10 pixels inwards.
WindowRect RectForExtent(PopupPlacement placement, const PopupRect& finalRect, int width,
                         unsigned extent);

enum class PopupPhase {
    Idle,       // not placed yet
    SlidingIn,  // growing by one pixel per step tick
    Shown,      // full height, waiting for a click
    SlidingOut, // shrinking by one pixel per step tick
    Finished,   // to be deleted; nothing happens any more
};

// What a tick asks of the window.
enum class PopupTickResult {
    Ignored,      // the timer of this tick is not running
    Resize,       // show the popup at the height VisibleHeight()
    SlideInEnded, // the slide-in is over: start the stay timer
    Delete,       // the slide-out is over: delete the popup
};

// The timers of one popup and its current height. The slide-in grows the popup to its
// full height in `height` moves over `height` + 1 ticks; after a click the slide-out
// shrinks it again and asks for deletion on its last tick.
class CPopupAnimation {
public:
    // A negative height counts as 0.
    explicit CPopupAnimation(int height);

    // The popup is placed: height 0, the slide-in timer runs.
    void Start();

    PopupTickResult OnSlideInTick();
    PopupTickResult OnSlideOutTick();
    // The stay timer only stops itself.
    void OnStayTick();

    // Starts the slide-out from the current height. A click during the slide-in ends the
    // slide-in; a click during the slide-out changes nothing, so it is never extended.
    void OnClick();

    PopupPhase Phase() const;
    unsigned Extent() const { return m_nExtent; }
    // The height of the window: the extent, but not above the full height.
    unsigned VisibleHeight() const;
    unsigned FullHeight() const { return m_nHeight; }

    bool IsSlideInRunning() const { return m_bSlideIn; }
    bool IsSlideOutRunning() const { return m_bSlideOut; }
    bool IsStayRunning() const { return m_bStay; }

private:
    unsigned m_nHeight;
    unsigned m_nExtent = 0;
    bool m_bStarted = false;
    bool m_bSlideIn = false;
    bool m_bSlideOut = false;
    bool m_bStay = false;
    bool m_bFinished = false;
};
