#include "popup/PopupManager.h"

#include "popup/PopupHostWnd.h"
#include "popup/PopupLog.h"
#include "popup/PopupMsgWnd.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {
// The waiting count on screen follows a flood at this pace, not at every report: each change
// repaints the popups' window and hands it to the window system, and the count is read, not
// watched. It repaints only a strip of one popup, so it can follow more often than the event
// list, whose every batch in a flood repaints the whole list.
constexpr int kFooterUpdateMs = 250;
} // namespace

CPopupManager::CPopupManager(QWidget* owner, TextSource textSource, QObject* parent)
    : QObject(parent), m_pOwner(owner), m_TextSource(std::move(textSource)) {
    m_FooterTimer.setSingleShot(true);
    m_FooterTimer.setInterval(kFooterUpdateMs);
    connect(&m_FooterTimer, &QTimer::timeout, this, &CPopupManager::UpdateFooters);
}

CPopupManager::~CPopupManager() {
    // Hosts without an owner window are ours to end.
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (host && !host->parent())
            delete host.data();
    }
}

int CPopupManager::LiveCount() const {
    int live = 0;
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (host)
            live += static_cast<int>(host->LivePopups().size());
    }
    return live;
}

std::vector<CPopupMsgWnd*> CPopupManager::LivePopups() const {
    std::vector<CPopupMsgWnd*> popups;
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (host)
            popups.insert(popups.end(), host->LivePopups().begin(), host->LivePopups().end());
    }
    return popups;
}

void CPopupManager::ShowPopup(quint64 seq) {
    Enqueue({seq, QString()});
}

void CPopupManager::ShowNotice(const QString& text) {
    Enqueue({0, text});
}

void CPopupManager::Enqueue(Waiting entry) {
    if (WaitingCount() == 0 && LiveCount() < kMaxLivePopups) {
        Admit(entry);
        return;
    }
    if (entry.seq == 0)
        m_WaitingNotices.push_back(std::move(entry.text));
    else
        m_WaitingEvents.PushBack(entry.seq);
    UpdateFootersLater();
}

void CPopupManager::UpdateFootersLater() {
    if (!m_FooterTimer.isActive())
        m_FooterTimer.start();
}

// The newest popup on screen carries the count of those waiting behind it.
void CPopupManager::UpdateFooters() {
    CPopupMsgWnd* newest = nullptr;
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (host && !host->LivePopups().empty())
            newest = host->LivePopups().back();
    }
    if (m_pFooterPopup && m_pFooterPopup != newest)
        m_pFooterPopup->SetFooter(QString());
    m_pFooterPopup = newest;
    if (newest)
        newest->SetFooter(WaitingCount() == 0 ? QString() : tr("+%1 waiting").arg(WaitingCount()));
}

void CPopupManager::DismissAll() {
    m_WaitingEvents.Clear();
    m_WaitingNotices.clear();
    UpdateFootersLater();
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (!host)
            continue;
        const std::vector<CPopupMsgWnd*> live = host->LivePopups();
        for (CPopupMsgWnd* popup : live)
            host->SlideOut(popup);
    }
}

CPopupHostWnd* CPopupManager::HostFor(PopupPlacement placement, const PopupRect& finalRect) {
    std::erase_if(m_Hosts, [&](const QPointer<CPopupHostWnd>& host) {
        if (!host)
            return true;
        // A host of an old work area goes once its last popup has.
        if (host->LivePopups().empty() && !host->Matches(placement, finalRect, m_Style.width)) {
            delete host.data();
            return true;
        }
        return false;
    });
    for (const QPointer<CPopupHostWnd>& host : m_Hosts) {
        if (host->Matches(placement, finalRect, m_Style.width))
            return host;
    }
    auto* host = new CPopupHostWnd(m_pOwner, placement, finalRect, m_Style.width);
    connect(host, &CPopupHostWnd::popupGone, this, &CPopupManager::AdmitWaitingLater);
    m_Hosts.emplace_back(host);
    return host;
}

void CPopupManager::Admit(const Waiting& entry) {
    const quint64 seq = entry.seq;
    const QString text = seq == 0 ? entry.text : (m_TextSource ? m_TextSource(seq) : QString());
    if (text.isEmpty())
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        qCWarning(lcPopup) << "No screen to show the popup of event" << seq << "on";
        return;
    }
    // The corner rules expect the primary screen at the origin, so the work area is
    // measured from the screen's own corner and the result moved back.
    const QRect screenRect = screen->geometry();
    const QRect available = screen->availableGeometry();
    const int dx = screenRect.x();
    const int dy = screenRect.y();
    const PopupRect workArea{available.x() - dx, available.y() - dy,
                             available.x() + available.width() - dx,
                             available.y() + available.height() - dy};
    const PopupPlacement placement =
        ChoosePlacement(workArea, screenRect.width(), screenRect.height());
    const PopupRect local = FinalRect(placement, workArea, m_Style.width, m_Style.height);
    const PopupRect finalRect{local.left + dx, local.top + dy, local.right + dx, local.bottom + dy};

    auto* popup = new CPopupMsgWnd(text, m_Style.width, m_Style.height, m_Style.stayMs,
                                   m_Style.stepMs, m_Style.textRect, seq);
    if (seq != 0 && m_NameSource)
        popup->SetNameLine(m_NameSource(seq));
    popup->SetPlacement(placement, finalRect);
    if (seq != 0 && m_StripeSource)
        popup->SetStripeColor(m_StripeSource(seq));
    connect(popup, &CPopupMsgWnd::clicked, this, &CPopupManager::OnPopupClicked);
    HostFor(placement, finalRect)->Admit(popup);
    if (WaitingCount() > 0 || m_pFooterPopup)
        UpdateFootersLater();
}

void CPopupManager::OnPopupClicked(CPopupMsgWnd* popup) {
    const QPointer<CPopupMsgWnd> guard(popup);
    // The listener runs to its end before the popup goes; it may run a nested event loop,
    // during which the popup can go with its owner. A notice reports nothing.
    if (popup->Seq() != 0)
        emit clicked(popup->Seq());
    if (!guard)
        return;
    if (auto* host = qobject_cast<CPopupHostWnd*>(popup->parentWidget()))
        host->SlideOut(popup);
}

void CPopupManager::AdmitWaitingLater() {
    // Many places come free at once when popups end together; one round admits them all.
    if (WaitingCount() == 0 || m_bAdmitQueued)
        return;
    m_bAdmitQueued = true;
    QMetaObject::invokeMethod(this, &CPopupManager::AdmitWaiting, Qt::QueuedConnection);
}

void CPopupManager::AdmitWaiting() {
    m_bAdmitQueued = false;
    int live = LiveCount();
    while (WaitingCount() > 0 && live < kMaxLivePopups) {
        Waiting entry{0, QString()};
        if (!m_WaitingNotices.empty()) {
            entry.text = std::move(m_WaitingNotices.front());
            m_WaitingNotices.pop_front();
        } else {
            entry.seq = m_WaitingEvents.Back();
            m_WaitingEvents.PopBack();
        }
        Admit(entry);
        live = LiveCount();
    }
    UpdateFootersLater();
}
