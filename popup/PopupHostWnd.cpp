#include "popup/PopupHostWnd.h"

#include "popup/PopupMsgWnd.h"

#include <QChildEvent>
#include <QTimerEvent>

#include <algorithm>
#include <climits>

namespace {

template <class T> bool EraseFrom(std::vector<T*>& list, const QObject* item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

CPopupHostWnd::CPopupHostWnd(QWidget* owner, PopupPlacement placement, const PopupRect& finalRect,
                             int width)
    // A tool window owned by the main window: no taskbar entry, above the main window and
    // destroyed with it; it never takes the keyboard focus from the operator's program.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus),
      m_Placement(placement), m_FinalRect(finalRect), m_nWidth(width) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window is always exactly covered by its popups, so it paints nothing itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

CPopupHostWnd::~CPopupHostWnd() {
    m_bDestroying = true;
    for (auto& entry : m_Tickers)
        entry.second.timer.stop();
    // The popups go first, while the lists they are removed from still exist.
    const auto popups = findChildren<CPopupMsgWnd*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(popups);
}

bool CPopupHostWnd::Matches(PopupPlacement placement, const PopupRect& finalRect, int width) const {
    return !m_bDestroying && m_Placement == placement && m_FinalRect == finalRect &&
           m_nWidth == width;
}

void CPopupHostWnd::Admit(CPopupMsgWnd* popup) {
    popup->setParent(this);
    // Hidden explicitly: a child that was never hidden would come up with the window.
    // Relayout() shows it at its first slide step.
    popup->hide();
    m_Live.push_back(popup);
    popup->raise(); // the newest popup is on top of the stack
    popup->Animation().Start();
    StartTicking(popup);
}

void CPopupHostWnd::SlideOut(CPopupMsgWnd* popup) {
    if (std::find(m_Live.begin(), m_Live.end(), popup) == m_Live.end())
        return;
    popup->Animation().OnClick();
    if (popup->Animation().IsSlideOutRunning())
        StartTicking(popup);
}

void CPopupHostWnd::childEvent(QChildEvent* event) {
    // A popup may be deleted from outside (with its owner, or by a test): every reference
    // to it goes with it.
    if (event->removed())
        Forget(event->child());
    QWidget::childEvent(event);
}

void CPopupHostWnd::Forget(QObject* popup) {
    m_Covered.erase(popup);
    for (auto& entry : m_Tickers) {
        if (EraseFrom(entry.second.popups, popup) && entry.second.popups.empty())
            entry.second.timer.stop();
    }
    if (EraseFrom(m_Live, popup) && !m_bDestroying) {
        Relayout();
        emit popupGone();
    }
}

void CPopupHostWnd::StartTicking(CPopupMsgWnd* popup) {
    Ticker& ticker = m_Tickers[popup->StepPeriod()];
    if (std::find(ticker.popups.begin(), ticker.popups.end(), popup) != ticker.popups.end())
        return;
    ticker.popups.push_back(popup);
    if (!ticker.timer.isActive()) {
        const int interval = static_cast<int>(std::min<unsigned>(popup->StepPeriod(), INT_MAX));
        ticker.timer.start(interval, Qt::PreciseTimer, this);
    }
}

void CPopupHostWnd::timerEvent(QTimerEvent* event) {
    for (auto& entry : m_Tickers) {
        if (entry.second.timer.timerId() == event->timerId()) {
            Tick(entry.second);
            return;
        }
    }
    QWidget::timerEvent(event);
}

void CPopupHostWnd::Step() {
    for (auto& entry : m_Tickers) {
        if (!entry.second.popups.empty())
            Tick(entry.second);
    }
}

void CPopupHostWnd::Tick(Ticker& ticker) {
    std::vector<CPopupMsgWnd*> finished;
    bool moved = false;
    auto& popups = ticker.popups;
    for (std::size_t i = 0; i < popups.size();) {
        CPopupMsgWnd* popup = popups[i];
        CPopupAnimation& animation = popup->Animation();
        const PopupTickResult result =
            animation.IsSlideOutRunning() ? animation.OnSlideOutTick() : animation.OnSlideInTick();
        if (result == PopupTickResult::Resize) {
            moved = true;
            ++i;
            continue;
        }
        // The popup stops sliding; the order of the list does not matter.
        popups[i] = popups.back();
        popups.pop_back();
        if (result == PopupTickResult::SlideInEnded)
            popup->StartStayTimer();
        else if (result == PopupTickResult::Delete)
            finished.push_back(popup);
    }
    if (popups.empty())
        ticker.timer.stop();
    if (moved)
        Relayout();
    for (CPopupMsgWnd* popup : finished) {
        Forget(popup); // a place is free from now on
        popup->Finish();
    }
}

void CPopupHostWnd::Relayout() {
    unsigned tallest = 0;
    unsigned fullest = 0;
    for (const CPopupMsgWnd* popup : m_Live) {
        tallest = std::max(tallest, popup->Animation().VisibleHeight());
        fullest = std::max(fullest, popup->Animation().FullHeight());
    }
    if (tallest == 0) {
        for (CPopupMsgWnd* popup : m_Live)
            popup->hide();
        hide();
        return;
    }

    // The window has the size its popups have fully up, and a mask leaves only what the
    // tallest of them covers now: a window resized at every slide step gets a new buffer
    // from the window system at every step and is painted whole. Every popup sits in it
    // where its own window would be on screen.
    const WindowRect outer = RectForExtent(m_Placement, m_FinalRect, m_nWidth, fullest);
    const QRect hostRect(outer.x, outer.y, outer.width, outer.height);
    if (geometry() != hostRect)
        setGeometry(hostRect);
    const WindowRect covered = RectForExtent(m_Placement, m_FinalRect, m_nWidth, tallest);
    const QRect shown(covered.x - outer.x, covered.y - outer.y, covered.width, covered.height);
    if (shown == rect()) {
        if (!mask().isEmpty())
            clearMask();
    } else if (mask() != QRegion(shown)) {
        setMask(shown);
    }

    // From the top of the stack down: a popup no taller than one above it lies wholly under
    // that one (they share the corner, the width and the edge they grow from), so it is
    // hidden and costs nothing to paint. A burst of popups sliding in together then paints
    // the one on top, not all of them, at every step.
    bool newlyVisible = false;
    unsigned tallestAbove = 0;
    for (auto it = m_Live.rbegin(); it != m_Live.rend(); ++it) {
        CPopupMsgWnd* popup = *it;
        const unsigned height = popup->Animation().VisibleHeight();
        const bool covered = height > 0 && height <= tallestAbove;
        tallestAbove = std::max(tallestAbove, height);
        if (height == 0) {
            if (!popup->isHidden())
                popup->hide();
            m_Covered.erase(popup);
            continue;
        }
        if (covered) {
            // Placed when it shows again: a burst slides a hundred popups under the newest
            // one, and even a hidden widget's move is work at every step.
            if (!popup->isHidden())
                popup->hide();
            m_Covered.insert(popup);
            continue;
        }
        const WindowRect r = RectForExtent(m_Placement, m_FinalRect, m_nWidth, height);
        const QRect local(r.x - outer.x, r.y - outer.y, r.width, r.height);
        if (popup->geometry() != local)
            popup->setGeometry(local); // a hidden widget only notes it
        if (popup->isHidden()) {
            popup->show();
            // One uncovered again was on screen before; only a new one raises the window.
            if (m_Covered.erase(popup) == 0)
                newlyVisible = true;
        }
    }
    if (isHidden()) {
        show();
    } else if (newlyVisible) {
        // A new popup comes up on top of the other topmost windows, once, not every step.
        raise();
    }
}
