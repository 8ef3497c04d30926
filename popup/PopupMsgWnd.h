// The event popup: a small notice that slides in at the corner of the work area next to
// the taskbar, stays until it is clicked, reports the click with its event-list row and
// slides away again.
//
// All popups of one owner at one corner live as child widgets of a single frameless
// top-level window (CPopupHostWnd) that is exactly as large as the tallest of them, so a
// slide step moves child widgets and resizes at most one native window, however many
// popups are on screen.
#pragma once

#include "popup/PopupGeometry.h"

#include <QBasicTimer>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>

class CPopupHostWnd;

// Implemented by the window that wants to hear about popup clicks.
class IPopupClickReceiver {
public:
    virtual ~IPopupClickReceiver() = default;
    virtual void OnPopupClick(int row) = 0;
};

class CPopupMsgWnd : public QWidget {
    Q_OBJECT

public:
    // Popups that may be on screen at once; later ones wait in arrival order.
    static constexpr int kMaxLivePopups = 200;

    // Only stores the values; nothing is shown before ShowPopup(). `textRect` holds the
    // edges of the text area in the popup's client coordinates as left(), top(), right()
    // and bottom(), with right and bottom just outside the area: QRect(QPoint(5, 50),
    // QPoint(215, 100)) is a text area 210 wide and 50 high.
    CPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                 unsigned stepPeriodMs, const QRect& textRect, int row, QWidget* notifyWnd);
    ~CPopupMsgWnd() override;

    // Chooses the corner from the primary screen and starts the slide-in, or queues the
    // popup when kMaxLivePopups are already on screen. From here on the popup owns itself:
    // it deletes itself after the slide-out, or goes with its owner window.
    void ShowPopup();

    int Row() const { return m_nRow; }
    QString Text() const { return m_Text; }
    PopupPlacement Placement() const { return m_nPlacement; }
    PopupRect FinalRectOnScreen() const { return m_FinalRect; }
    const CPopupAnimation& Animation() const { return m_Animation; }
    bool IsWaiting() const { return m_bWaiting; }
    bool IsHovered() const { return m_bHover; }

    // Popups sliding or shown right now, and popups waiting for a free place.
    static int LiveCount();
    static int WaitingCount();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    friend class CPopupHostWnd;

    // Places as many waiting popups as there is room for, oldest first.
    static void AdmitWaiting();

    static int s_nLivePopups;

    void StartStayTimer();
    QRect TextArea() const;
    const QStaticText& LaidOutText();

    int m_nWidth;
    int m_nHeight;
    unsigned m_nStayPeriod;
    unsigned m_nStepPeriod;
    PopupRect m_FinalRect;
    PopupPlacement m_nPlacement = EDGE_OTHER;
    QString m_Text;
    QPointer<QWidget> m_pNotifyWnd;
    QRect m_TextRect;
    QFont m_HoverFont;
    QFont m_NormalFont;
    bool m_bHover = false;
    int m_nRow;

    CPopupAnimation m_Animation;
    QBasicTimer m_StayTimer;
    QStaticText m_NormalText;
    QStaticText m_HoverText;

    CPopupHostWnd* m_pHost = nullptr;
    bool m_bShown = false;   // ShowPopup() was called
    bool m_bWaiting = false; // queued for a free place
    bool m_bLive = false;    // counted among the popups on screen
    bool m_bTicking = false; // driven by the host's step timer
    int m_nClickDepth = 0;   // >0 while the click receiver runs
    bool m_bDeleteAfterClick = false;
};

CPopupMsgWnd* NewPopupMsgWnd(const QString& text, int width, int height, unsigned stayPeriodMs,
                             unsigned stepPeriodMs, const QRect& textRect, int row,
                             QWidget* notifyWnd);
