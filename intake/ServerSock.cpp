/*
 * Turns each descriptor the listening server accepts into a CClientSock, its peer already
 * recorded, and queues it as pending. After each read, TrackPartial starts, restarts or stops that
 * socket's one-shot timer, whose expiry emits partialTimedOut with the socket.
 */
#include "intake/ServerSock.h"

#include <QElapsedTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

CClientSock::CClientSock(QObject* parent) : QTcpSocket(parent) {
    m_partialTimer.setSingleShot(true);
    m_partialTimer.setInterval(kPartialTimeoutMs);
    connect(&m_partialTimer, &QTimer::timeout, this, [this] { emit partialTimedOut(this); });
}

// Further bytes of the same part don't extend its time: begun at 0 ms, it expires at 1000 ms even
// if more came at 900. A part begun in this read gets the full interval.
void CClientSock::TrackPartial(bool partialStartedThisRead) {
    if (!m_reader.HasPartial())
        m_partialTimer.stop();
    else if (partialStartedThisRead || !m_partialTimer.isActive())
        m_partialTimer.start();
}

void CClientSock::RememberPeer() {
    m_PeerAddress = peerAddress();
    m_nPeerPort = peerPort();
    bool isIPv4 = false;
    const quint32 ipv4 = m_PeerAddress.toIPv4Address(&isIPv4);
    if (isIPv4)
        m_PeerIPv4 = {std::uint8_t(ipv4 >> 24), std::uint8_t(ipv4 >> 16), std::uint8_t(ipv4 >> 8),
                      std::uint8_t(ipv4)};
}

void CClientSock::TouchActivity() {
    // Shared by all sockets, so their activity times compare.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    m_nLastActivityMs = clock.elapsed();
}

void CClientSock::EnableKeepAlive() {
    setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // Probe after 60 s of silence, every 10 s, give up after 6 unanswered.
    const int fd = static_cast<int>(socketDescriptor());
    const int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

void CServerSock::incomingConnection(qintptr socketDescriptor) {
    auto* sock = new CClientSock(this);
    if (!sock->setSocketDescriptor(socketDescriptor)) {
        delete sock;
#ifdef Q_OS_UNIX
        ::close(static_cast<int>(socketDescriptor)); // not adopted: nobody else closes it
#endif
        return;
    }
    // Needs the adopted descriptor: before that there is no peer to copy.
    sock->RememberPeer();
    addPendingConnection(sock);
}
