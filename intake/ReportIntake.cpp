#include "intake/ReportIntake.h"

#include "intake/IntakeLog.h"
#include "intake/ServerSock.h"

#include <QDateTime>

#include <algorithm>
#include <climits>

namespace {
constexpr int kListenBacklog = 1024;
// Bytes read from the DVRs in one turn of the event loop (about 4,000 reports).
constexpr qint64 kReadBudgetPerTurn = 512 * 1024;
constexpr qint64 kSocketBufferBytes = 64 * 1024;
// Accepting that failed for want of descriptors is tried again after these waits.
constexpr int kFirstResumeDelayMs = 50;
constexpr int kLongestResumeDelayMs = 2000;
constexpr qint64 kRefusalLogPeriodMs = 60'000;
} // namespace

CReportIntake::CReportIntake(QObject* parent) : QObject(parent) {
    m_TurnTimer.setSingleShot(true);
    m_TurnTimer.setInterval(0);
    connect(&m_TurnTimer, &QTimer::timeout, this, &CReportIntake::OnNextTurn);
    m_ResumeTimer.setSingleShot(true);
    connect(&m_ResumeTimer, &QTimer::timeout, this, &CReportIntake::OnResumeAccepting);
}

CReportIntake::~CReportIntake() {
    DeleteSockets();
}

quint16 CReportIntake::ListeningPort() const {
    return m_pServerSock ? m_pServerSock->serverPort() : 0;
}

bool CReportIntake::StartServer(std::uint16_t port, const QHostAddress& bind) {
    if (port == 0) {
        qCWarning(lcIntake) << "No valid port in the settings: not listening for DVRs";
        return false;
    }
    m_pServerSock = new CServerSock(this);
    m_pServerSock->setMaxPendingConnections(INT_MAX); // pending ones are taken at once
    // A short queue of waiting connections loses the reports of DVRs that call at the
    // same moment: with the queue full, the system completes their handshakes by SYN
    // cookie, drops the last handshake packet, and resets the connection when its
    // reports arrive.
    m_pServerSock->setListenBacklogSize(kListenBacklog);
    if (!m_pServerSock->listen(bind, port)) {
        qCWarning(lcIntake).nospace() << "Cannot listen on " << bind.toString() << " port " << port
                                      << ": " << m_pServerSock->errorString();
        delete m_pServerSock;
        m_pServerSock = nullptr;
        return false;
    }
    connect(m_pServerSock, &QTcpServer::newConnection, this, &CReportIntake::OnSocketAccept);
    connect(m_pServerSock, &QTcpServer::acceptError, this, &CReportIntake::OnAcceptError);
    return true;
}

// The server pauses accepting when an accept fails for other than a passing reason, most
// often because the process has no descriptor left. Connections then wait in the system's
// queue; accepting is tried again later, backing off, so that it resumes by itself once
// descriptors free up, without a busy loop meanwhile.
void CReportIntake::OnAcceptError(QAbstractSocket::SocketError error) {
    if (!m_pServerSock)
        return;
    if (m_nResumeDelayMs == 0)
        qCWarning(lcIntake).nospace()
            << "Cannot accept DVR connections for now (" << m_pServerSock->errorString() << ", "
            << m_ClientSockList.size()
            << " open); reports on open connections go on, accepting resumes by itself";
    Q_UNUSED(error);
    m_nResumeDelayMs = m_nResumeDelayMs == 0
                           ? kFirstResumeDelayMs
                           : std::min(m_nResumeDelayMs * 2, kLongestResumeDelayMs);
    m_ResumeTimer.start(m_nResumeDelayMs);
}

void CReportIntake::OnResumeAccepting() {
    if (m_pServerSock)
        m_pServerSock->resumeAccepting();
}

bool CReportIntake::Refuse(CClientSock* sock) {
    const auto address = sock->PeerIPv4();
    if (m_Allow.Allows(address))
        return false;
    const quint32 key = Ipv4FromBytes(address);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto last = m_LastRefusalLogMs.constFind(key);
    if (last == m_LastRefusalLogMs.constEnd() || now - *last >= kRefusalLogPeriodMs) {
        if (m_LastRefusalLogMs.size() > 10'000)
            m_LastRefusalLogMs.clear(); // a scan of many addresses must not grow this
        m_LastRefusalLogMs.insert(key, now);
        qCWarning(lcIntake).nospace()
            << "Refused a connection from " << sock->PeerAddress().toString()
            << ": not in the allow setting";
    }
    const QHostAddress peer = sock->PeerAddress();
    const quint16 port = sock->PeerPort();
    sock->abort();
    sock->deleteLater();
    emit connectionRefused(peer, port);
    return true;
}

// At the cap the connection that has been idle longest is closed: a DVR that calls anew is
// worth more than one that went quiet long ago.
void CReportIntake::MakeRoom() {
    while (static_cast<int>(m_ClientSockList.size()) > m_nMaxConnections) {
        const auto idlest = std::min_element(m_ClientSockList.begin(), m_ClientSockList.end(),
                                             [](const CClientSock* a, const CClientSock* b) {
                                                 return a->LastActivityMs() < b->LastActivityMs();
                                             });
        qCInfo(lcIntake).nospace()
            << "At " << m_nMaxConnections << " connections: closing the idlest, from "
            << (*idlest)->PeerAddress().toString();
        OnSocketClosed(*idlest);
    }
}

void CReportIntake::OnSocketAccept() {
    if (!m_pServerSock)
        return;
    if (m_nResumeDelayMs != 0) {
        m_nResumeDelayMs = 0;
        qCInfo(lcIntake) << "Accepting DVR connections again";
    }
    while (QTcpSocket* pending = m_pServerSock->nextPendingConnection()) {
        auto* sock = static_cast<CClientSock*>(pending);
        sock->setParent(this);
        if (Refuse(sock))
            continue;
        sock->TouchActivity();
        sock->EnableKeepAlive();
        // Bytes beyond this wait in the DVR's and the system's buffers.
        sock->setReadBufferSize(kSocketBufferBytes);
        m_ClientSockList.push_back(sock);
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { OnSocketReceive(sock); });
        connect(sock, &QTcpSocket::disconnected, this, [this, sock] { OnSocketClosed(sock); });
        connect(sock, &QTcpSocket::errorOccurred, this, [this, sock] { OnSocketError(sock); });
        connect(sock, &CClientSock::partialTimedOut, this, &CReportIntake::OnPartialTimeout);
        emit connectionAccepted(sock->PeerAddress(), sock->PeerPort());
    }
    MakeRoom();
}

void CReportIntake::OnSocketReceive(CClientSock* sock) {
    if (m_nBytesThisTurn >= kReadBudgetPerTurn)
        DeferSocket(sock);
    else
        ReadSocket(sock, false);
}

// Reads what has arrived on sock and hands over every report completed by it. Within a
// budget per turn of the event loop, so that DVRs sending at full speed never hold up the
// window: what is left waits, in order, for the next turn. Closing and timeouts read
// everything at once.
void CReportIntake::ReadSocket(CClientSock* sock, bool wholeBuffer) {
    char buffer[64 * 1024];
    bool partialStarted = false;
    const std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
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
        sock->TouchActivity();
        const bool wasPartial = sock->Reader().HasPartial();
        bool completed = false;
        sock->Reader().Feed(reinterpret_cast<const std::uint8_t*>(buffer),
                            static_cast<std::size_t>(n), [&](const EventReport& r) {
                                completed = true;
                                Accept(r, sock, nowMs, false);
                            });
        if (sock->Reader().HasPartial() && (!wasPartial || completed))
            partialStarted = true;
    }
    sock->TrackPartial(partialStarted);
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start(); // a new turn, a new budget
}

void CReportIntake::Accept(const EventReport& report, const CClientSock* sock, std::int64_t nowMs,
                           bool truncated) {
    ReceivedReport received;
    received.report = report;
    received.seq = ++m_nSeq;
    received.receivedMs = nowMs;
    received.peerAddress = sock->PeerIPv4();
    received.peerPort = sock->PeerPort();
    received.truncated = truncated;
    emit reportArrived(received);
}

void CReportIntake::DeferSocket(CClientSock* sock) {
    if (!sock->IsDeferred()) {
        sock->SetDeferred(true);
        m_DeferredSocks.push_back(sock);
    }
    if (!m_TurnTimer.isActive())
        m_TurnTimer.start();
}

void CReportIntake::OnNextTurn() {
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

void CReportIntake::OnPartialTimeout(CClientSock* sock) {
    // Bytes still waiting for their turn may complete the report.
    ReadSocket(sock, true);
    FlushPartial(sock);
}

// Hands over a report still incomplete on sock with the bytes it has.
void CReportIntake::FlushPartial(CClientSock* sock) {
    const std::int64_t nowMs = QDateTime::currentMSecsSinceEpoch();
    sock->Reader().Flush([&](const EventReport& r) { Accept(r, sock, nowMs, true); });
}

void CReportIntake::OnSocketError(CClientSock* sock) {
    if (sock->error() != QAbstractSocket::RemoteHostClosedError)
        qCWarning(lcIntake).nospace() << "Connection from " << sock->PeerAddress().toString() << ':'
                                      << sock->PeerPort() << " failed: " << sock->errorString();
    OnSocketClosed(sock);
}

void CReportIntake::OnSocketClosed(CClientSock* sock) {
    const auto it = std::find(m_ClientSockList.begin(), m_ClientSockList.end(), sock);
    if (it == m_ClientSockList.end())
        return;             // already released
    ReadSocket(sock, true); // what arrived before the close still counts
    FlushPartial(sock);
    if (const std::uint64_t dropped = sock->Reader().DroppedBytes()) {
        // Counted; only the first connection that sent bytes outside reports is told of.
        if (m_nDroppedBytes == 0)
            qCWarning(lcIntake).nospace()
                << "Dropped " << dropped << " bytes that were not part of a report from "
                << sock->PeerAddress().toString() << " (further drops are only counted)";
        m_nDroppedBytes += dropped;
    }
    m_ClientSockList.erase(it);
    if (sock->IsDeferred())
        m_DeferredSocks.erase(std::find(m_DeferredSocks.begin(), m_DeferredSocks.end(), sock));
    sock->disconnect(this);
    sock->abort();
    sock->deleteLater();
    emit connectionClosed(sock->PeerAddress(), sock->PeerPort());
}

void CReportIntake::DeleteSockets() {
    delete m_pServerSock;
    m_pServerSock = nullptr;
    m_DeferredSocks.clear();
    std::list<CClientSock*> socks;
    socks.swap(m_ClientSockList);
    for (CClientSock* sock : socks) {
        sock->disconnect(this); // closing it must not call back into the intake
        delete sock;
    }
}
