// The listening socket and the accepted DVR connections.
#pragma once

#include "intake/ReportReader.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <cstdint>

// One accepted DVR connection. It keeps the part of a report that has arrived
// so far; a part that stays incomplete for kPartialTimeoutMs is handled with
// the bytes it has.
class CClientSock : public QTcpSocket {
    Q_OBJECT
public:
    static constexpr int kPartialTimeoutMs = 1000;

    explicit CClientSock(QObject* parent = nullptr);

    CReportReader& Reader() { return m_reader; }
    // The peer as it was when the connection was accepted (kept after the close).
    void RememberPeer();
    QHostAddress PeerAddress() const { return m_PeerAddress; }
    quint16 PeerPort() const { return m_nPeerPort; }
    std::array<std::uint8_t, 4> PeerIPv4() const { return m_PeerIPv4; }
    // When bytes last arrived (or the connection was accepted), on a steady clock.
    qint64 LastActivityMs() const { return m_nLastActivityMs; }
    void TouchActivity();
    // Whether the socket waits in the main window's queue for its next turn.
    bool IsDeferred() const { return m_bDeferred; }
    void SetDeferred(bool deferred) { m_bDeferred = deferred; }
    // Called after each read: runs the partial-report timer while a report is
    // incomplete, from the read in which its first byte arrived.
    void TrackPartial(bool partialStartedThisRead);
    // Turns on TCP keep-alive so that a DVR that vanished without closing is
    // noticed within about two minutes.
    void EnableKeepAlive();

signals:
    void partialTimedOut(CClientSock* sock);

private:
    CReportReader m_reader;
    QHostAddress m_PeerAddress;
    quint16 m_nPeerPort = 0;
    std::array<std::uint8_t, 4> m_PeerIPv4{};
    qint64 m_nLastActivityMs = 0;
    bool m_bDeferred = false;
    QTimer m_partialTimer;
};

// The listening socket: IPv4, all local addresses. Each connection it accepts
// is a CClientSock waiting in nextPendingConnection().
class CServerSock : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
