#include "popup/PopupHostWnd.h"

#include "popup/PopupMsgWnd.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <climits>

namespace {

// Hosts of popups that have no owner window.
std::vector<QPointer<CPopupHostWnd>>& OwnerlessHosts() {
    static std::vector<QPointer<CPopupHostWnd>> hosts;
    return hosts;
}

void EraseFrom(std::vector<CPopupMsgWnd*>& list, CPopupMsgWnd* popup) {
    const auto it = std::find(list.begin(), list.end(), popup);
    if (it != list.end())
        list.erase(it);
}

} // namespace

CPopupHostWnd* CPopupHostWnd::ForCorner(QWidget* owner, PopupPlacement placement,
                                        const PopupRect& finalRect, int width) {
    if (owner) {
        const auto hosts =
            owner->findChildren<CPopupHostWnd*>(QString(), Qt::FindDirectChildrenOnly);
        for (CPopupHostWnd* host : hosts) {
            if (host->Matches(placement, finalRect, width))
                return host;
        }
        return new CPopupHostWnd(owner, placement, finalRect, width);
    }

    auto& hosts = OwnerlessHosts();
    std::erase_if(hosts, [](const QPointer<CPopupHostWnd>& host) { return host.isNull(); });
    for (CPopupHostWnd* host : hosts) {
        if (host->Matches(placement, finalRect, width))
            return host;
    }
    auto* host = new CPopupHostWnd(nullptr, placement, finalRect, width);
    hosts.emplace_back(host);
    return host;
}

CPopupHostWnd::CPopupHostWnd(QWidget* owner, PopupPlacement placement, const PopupRect& finalRect,
                             int width)
    // A tool window owned by the main window: no taskbar entry, above the main window and
    // destroyed with it; it never takes the keyboard focus from the operator's program.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus),
      m_nPlacement(placement), m_FinalRect(finalRect), m_nWidth(width) {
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
    // The popups go first, while the lists they remove themselves from still exist.
    const auto popups = findChildren<CPopupMsgWnd*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(popups);
}

bool CPopupHostWnd::Matches(PopupPlacement placement, const PopupRect& finalRect, int width) const {
    return !m_bDestroying && !m_bDeleteScheduled && m_nPlacement == placement &&
           m_FinalRect == finalRect && m_nWidth == width;
}

void CPopupHostWnd::Adopt(CPopupMsgWnd* popup) {
    popup->setParent(this);
    // Hidden explicitly: a child that was never hidden would come up with the window.
    // Relayout() shows it at its first slide step.
    popup->hide();
    ++m_nPopups;
}

void CPopupHostWnd::Admit(CPopupMsgWnd* popup) {
    m_Live.push_back(popup);
    popup->m_bLive = true;
    ++CPopupMsgWnd::s_nLivePopups;
    popup->raise(); // the newest popup is on top of the stack
    popup->m_Animation.Start();
    StartTicking(popup);
}

void CPopupHostWnd::SlideOutStarted(CPopupMsgWnd* popup) {
    if (!popup->m_bTicking)
        StartTicking(popup);
}

void CPopupHostWnd::Forget(CPopupMsgWnd* popup) {
    const bool wasLive = popup->m_bLive;
    if (popup->m_bTicking)
        StopTicking(popup);
    if (wasLive) {
        EraseFrom(m_Live, popup);
        popup->m_bLive = false;
        --CPopupMsgWnd::s_nLivePopups;
        // A place came free; waiting popups may be for other hosts, so they are admitted
        // once the destruction that is going on has ended.
        AdmitWaitingLater();
    }
    --m_nPopups;
    if (m_bDestroying)
        return;
    if (wasLive)
        Relayout();
    DeleteLaterIfUnused();
}

void CPopupHostWnd::StartTicking(CPopupMsgWnd* popup) {
    const unsigned period = popup->m_nStepPeriod;
    Ticker& ticker = m_Tickers[period];
    ticker.popups.push_back(popup);
    popup->m_bTicking = true;
    if (!ticker.timer.isActive()) {
        const int interval = static_cast<int>(std::min<unsigned>(period, INT_MAX));
        ticker.timer.start(interval, Qt::PreciseTimer, this);
    }
}

void CPopupHostWnd::StopTicking(CPopupMsgWnd* popup) {
    const auto it = m_Tickers.find(popup->m_nStepPeriod);
    popup->m_bTicking = false;
    if (it == m_Tickers.end())
        return;
    EraseFrom(it->second.popups, popup);
    if (it->second.popups.empty())
        it->second.timer.stop();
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

void CPopupHostWnd::Tick(Ticker& ticker) {
    std::vector<CPopupMsgWnd*> finished;
    bool moved = false;
    auto& popups = ticker.popups;
    for (std::size_t i = 0; i < popups.size();) {
        CPopupMsgWnd* popup = popups[i];
        CPopupAnimation& animation = popup->m_Animation;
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
        popup->m_bTicking = false;
        if (result == PopupTickResult::SlideInEnded)
            popup->StartStayTimer();
        else if (result == PopupTickResult::Delete)
            finished.push_back(popup);
    }
    if (popups.empty())
        ticker.timer.stop();

    for (CPopupMsgWnd* popup : finished)
        Retire(popup);
    if (moved || !finished.empty())
        Relayout();
    if (!finished.empty())
        CPopupMsgWnd::AdmitWaiting();
}

void CPopupHostWnd::Retire(CPopupMsgWnd* popup) {
    EraseFrom(m_Live, popup);
    popup->m_bLive = false;
    --CPopupMsgWnd::s_nLivePopups;
    popup->hide();
    if (popup->m_nClickDepth > 0) {
        // Its click receiver is still running in a nested loop; the click handler deletes
        // the popup when the receiver returns.
        popup->m_bDeleteAfterClick = true;
        return;
    }
    delete popup;
}

void CPopupHostWnd::Relayout() {
    unsigned tallest = 0;
    for (const CPopupMsgWnd* popup : m_Live)
        tallest = std::max(tallest, popup->m_Animation.VisibleHeight());
    if (tallest == 0) {
        for (CPopupMsgWnd* popup : m_Live)
            popup->hide();
        hide();
        return;
    }

    // The window spans the tallest popup; every popup sits in it where its own window
    // would be on screen.
    const WindowRect outer = RectForExtent(m_nPlacement, m_FinalRect, m_nWidth, tallest);
    const QRect hostRect(outer.x, outer.y, outer.width, outer.height);
    if (geometry() != hostRect)
        setGeometry(hostRect);

    bool newlyVisible = false;
    for (CPopupMsgWnd* popup : m_Live) {
        const unsigned height = popup->m_Animation.VisibleHeight();
        if (height == 0) {
            if (!popup->isHidden())
                popup->hide();
            continue;
        }
        const WindowRect r = RectForExtent(m_nPlacement, m_FinalRect, m_nWidth, height);
        const QRect local(r.x - outer.x, r.y - outer.y, r.width, r.height);
        if (popup->geometry() != local)
            popup->setGeometry(local);
        if (popup->isHidden()) {
            popup->show();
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

void CPopupHostWnd::DeleteLaterIfUnused() {
    if (m_nPopups > 0 || m_bDeleteScheduled)
        return;
    m_bDeleteScheduled = true;
    deleteLater();
}

void CPopupHostWnd::AdmitWaitingLater() {
    // Destroying a host frees many places at once; one admission round covers them all.
    static bool scheduled = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (scheduled || !app)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(
        app,
        [] {
            scheduled = false;
            CPopupMsgWnd::AdmitWaiting();
        },
        Qt::QueuedConnection);
}
