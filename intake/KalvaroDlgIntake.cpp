// The main window's intake: the listening socket, the DVR connections, and
// every report becoming an event-list row with its popup and launch.
#include "ui/KalvaroDlg.h"

#include "intake/PortText.h"
#include "intake/ServerSock.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <algorithm>
#include <climits>

namespace {
// Popup values of the intake: size, stay and step periods, text rectangle.
constexpr int kPopupWidth = 220;
constexpr int kPopupHeight = 150;
constexpr unsigned kPopupStayMs = 4000;
constexpr unsigned kPopupStepMs = 10;
const QRect kPopupTextRect(QPoint(5, 50), QPoint(215, 100));
constexpr int kListenBacklog = 1024;
// Bytes read from the DVRs in one turn of the event loop (about 4,000 reports).
constexpr qint64 kReadBudgetPerTurn = 512 * 1024;
constexpr qint64 kSocketBufferBytes = 64 * 1024;

} // namespace

quint16 CKalvaroDlg::ListeningPort() const {
    return m_pServerSock ? m_pServerSock->serverPort() : 0;
}

bool CKalvaroDlg::StartServer() {
    const std::uint16_t port = PortFromText(m_IniFile.ReadValue(kAppSetupSection, "port"));
    if (port == 0)
        return false;
    m_pServerSock = new CServerSock(this);
    m_pServerSock->setMaxPendingConnections(INT_MAX); // pending ones are taken at once
    // A short queue of waiting connections loses the reports of DVRs that call
    // at the same moment: with the queue full, the system completes their
    // handshakes by SYN cookie, drops the last handshake packet, and resets the
    // connection when its reports arrive.
    m_pServerSock->setListenBacklogSize(kListenBacklog);
    if (!m_pServerSock->listen(QHostAddress::AnyIPv4, port))
        return false;
    connect(m_pServerSock, &QTcpServer::newConnection, this, &CKalvaroDlg::OnSocketAccept);
    setWindowTitle(QStringLiteral("Kalvaro - Port:%1").arg(port));
    return true;
}

void CKalvaroDlg::OnSocketAccept() {
    if (!m_pServerSock)
        return;
    while (QTcpSocket* pending = m_pServerSock->nextPendingConnection()) {
        auto* sock = static_cast<CClientSock*>(pending);
        sock->setParent(this);
        sock->EnableKeepAlive();
        // Bytes beyond this wait in the DVR's and the system's buffers.
        sock->setReadBufferSize(kSocketBufferBytes);
        m_ClientSockList.push_back(sock);
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { OnSocketReceive(sock); });
        connect(sock, &QTcpSocket::disconnected, this, [this, sock] { OnSocketClosed(sock); });
        connect(sock, &QTcpSocket::errorOccurred, this, [this, sock] { OnSocketClosed(sock); });
        connect(sock, &CClientSock::partialTimedOut, this, &CKalvaroDlg::OnPartialTimeout);
        m_pConnectModel->CountAccept(sock->peerAddress().toString(), sock->peerPort());
    }
}

void CKalvaroDlg::OnSocketReceive(CClientSock* sock) {
    if (!sock)
        return;
    if (m_nBytesThisTurn >= kReadBudgetPerTurn)
        DeferSocket(sock);
    else
        ReadSocket(sock, false);
}

// Reads what has arrived on sock and handles every report completed by it.
// Within a budget per turn of the event loop, so that DVRs sending at full
// speed never hold up the window: what is left waits, in order, for the next
// turn. Closing and timeouts read everything at once.
void CKalvaroDlg::ReadSocket(CClientSock* sock, bool wholeBuffer) {
    // Every report of one read sees the same settings: nothing can change
    // them between two reports of the same read, and it saves a look at the
    // file per report.
    std::optional<bool> autoRunOfThisRead;
    char buffer[64 * 1024];
    bool partialStarted = false;
    for (;;) {
        qint64 want = sizeof buffer;
        if (!wholeBuffer)
            want = std::min<qint64>(want, kReadBudgetPerTurn - m_nBytesThisTurn);
        if (want <= 0) {
            if (sock->bytesAvailable() > 0)
                DeferSocket(sock);
            break;
        }
        const qint64 n = sock->read(buffer, want);
        if (n <= 0)
            break;
        m_nBytesThisTurn += n;
        const bool wasPartial = sock->Reader().HasPartial();
        bool completed = false;
        sock->Reader().Feed(reinterpret_cast<const std::uint8_t*>(buffer),
                            static_cast<std::size_t>(n), [&](const EventReport& r) {
                                completed = true;
                                HandleReport(r, autoRunOfThisRead);
                            });
        if (sock->Reader().HasPartial() && (!wasPartial || completed))
            partialStarted = true;
    }
    sock->TrackPartial(partialStarted);
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start(); // a new turn, a new budget
}

void CKalvaroDlg::DeferSocket(CClientSock* sock) {
    if (!sock->IsDeferred()) {
        sock->SetDeferred(true);
        m_DeferredSocks.push_back(sock);
    }
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start();
}

void CKalvaroDlg::OnNextTurn() {
    m_nBytesThisTurn = 0;
    while (!m_DeferredSocks.empty() && m_nBytesThisTurn < kReadBudgetPerTurn) {
        CClientSock* sock = m_DeferredSocks.front();
        m_DeferredSocks.pop_front();
        sock->SetDeferred(false); // a closed socket has left this queue already
        ReadSocket(sock, false);
    }
    if (!m_DeferredSocks.empty() && !m_TurnTimer.isActive())
        m_TurnTimer.start();
}

void CKalvaroDlg::OnPartialTimeout(CClientSock* sock) {
    // Bytes still waiting for their turn may complete the report.
    ReadSocket(sock, true);
    FlushPartial(sock);
}

// Hands over a report still incomplete on sock with the bytes it has.
void CKalvaroDlg::FlushPartial(CClientSock* sock) {
    std::optional<bool> autoRun;
    sock->Reader().Flush([&](const EventReport& r) { HandleReport(r, autoRun); });
}

void CKalvaroDlg::OnSocketClosed(CClientSock* sock) {
    const auto it = std::find(m_ClientSockList.begin(), m_ClientSockList.end(), sock);
    if (it == m_ClientSockList.end())
        return;             // already released
    ReadSocket(sock, true); // what arrived before the close still counts
    FlushPartial(sock);
    m_ClientSockList.erase(it);
    if (sock->IsDeferred())
        m_DeferredSocks.erase(std::find(m_DeferredSocks.begin(), m_DeferredSocks.end(), sock));
    sock->disconnect(this);
    sock->abort();
    sock->deleteLater();
}

void CKalvaroDlg::HandleReport(const EventReport& report, std::optional<bool>& autoRunOfThisRead) {
    const int row = m_pEventModel->AppendReport(report);
    if (m_WaitingPopupRows.empty() && CPopupMsgWnd::LiveCount() < CPopupMsgWnd::kMaxLivePopups)
        ShowEventPopup(row);
    else
        m_WaitingPopupRows.push_back(row);
    if (!autoRunOfThisRead)
        autoRunOfThisRead = IsAutoRun();
    if (*autoRunOfThisRead)
        RunMonitoringProgram(row);
}

void CKalvaroDlg::ShowEventPopup(int row) {
    const QString text = QStringLiteral("DVR(%1) in the Event(%2) occurred.")
                             .arg(m_pEventModel->CellText(row, kColAddress),
                                  m_pEventModel->CellText(row, kColEventName));
    CPopupMsgWnd* popup = NewPopupMsgWnd(text, kPopupWidth, kPopupHeight, kPopupStayMs,
                                         kPopupStepMs, kPopupTextRect, row, this);
    // A popup that goes makes room for the oldest waiting one.
    connect(popup, &QObject::destroyed, this, [this] {
        if (m_WaitingPopupRows.empty() || m_bWaitingPopupsQueued)
            return;
        m_bWaitingPopupsQueued = true;
        QMetaObject::invokeMethod(this, &CKalvaroDlg::ShowWaitingPopups, Qt::QueuedConnection);
    });
    popup->ShowPopup();
}

void CKalvaroDlg::ShowWaitingPopups() {
    m_bWaitingPopupsQueued = false;
    while (!m_WaitingPopupRows.empty() &&
           CPopupMsgWnd::LiveCount() < CPopupMsgWnd::kMaxLivePopups) {
        const int row = m_WaitingPopupRows.front();
        m_WaitingPopupRows.pop_front();
        ShowEventPopup(row);
    }
}

void CKalvaroDlg::DeleteSockets() {
    delete m_pServerSock;
    m_pServerSock = nullptr;
    std::list<CClientSock*> socks;
    socks.swap(m_ClientSockList);
    for (CClientSock* sock : socks) {
        sock->disconnect(this); // closing it must not call back into this window
        delete sock;
    }
}
