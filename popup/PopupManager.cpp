#include "popup/PopupManager.h"

#include "popup/PopupHostWnd.h"
#include "popup/PopupLog.h"
#include "popup/PopupMsgWnd.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

CPopupManager::CPopupManager(QWidget* owner, TextSource textSource, QObject* parent)
    : QObject(parent), m_pOwner(owner), m_TextSource(std::move(textSource)) {}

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
    if (m_Waiting.empty() && LiveCount() < kMaxLivePopups)
        Admit(seq);
    else
        m_Waiting.push_back(seq);
}

void CPopupManager::DismissAll() {
    m_Waiting.clear();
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

void CPopupManager::Admit(quint64 seq) {
    const QString text = m_TextSource ? m_TextSource(seq) : QString();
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
    popup->SetPlacement(placement, finalRect);
    connect(popup, &CPopupMsgWnd::clicked, this, &CPopupManager::OnPopupClicked);
    HostFor(placement, finalRect)->Admit(popup);
}

void CPopupManager::OnPopupClicked(CPopupMsgWnd* popup) {
    const QPointer<CPopupMsgWnd> guard(popup);
    // The listener runs to its end before the popup goes; it may run a nested event loop,
    // during which the popup can go with its owner.
    emit clicked(popup->Seq());
    if (!guard)
        return;
    if (auto* host = qobject_cast<CPopupHostWnd*>(popup->parentWidget()))
        host->SlideOut(popup);
}

void CPopupManager::AdmitWaitingLater() {
    // Many places come free at once when popups end together; one round admits them all.
    if (m_Waiting.empty() || m_bAdmitQueued)
        return;
    m_bAdmitQueued = true;
    QMetaObject::invokeMethod(this, &CPopupManager::AdmitWaiting, Qt::QueuedConnection);
}

void CPopupManager::AdmitWaiting() {
    m_bAdmitQueued = false;
    int live = LiveCount();
    while (!m_Waiting.empty() && live < kMaxLivePopups) {
        const quint64 seq = m_Waiting.front();
        m_Waiting.pop_front();
        Admit(seq);
        live = LiveCount();
    }
}
