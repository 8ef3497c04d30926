// The intake: the listening socket and every DVR connection. It reads what the DVRs
// send, takes the event reports off each connection's byte stream and says, for each
// accepted report, that a report arrived. It never touches a window; the event list,
// the popups, the launcher and the journal listen to it.
#pragma once

#include "intake/AllowList.h"
#include "intake/ReceivedReport.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <list>

class CServerSock;
class CClientSock;

class CReportIntake : public QObject {
    Q_OBJECT
public:
    explicit CReportIntake(QObject* parent = nullptr);
    ~CReportIntake() override;

    // Listens on port (1..65535) on the bind address (every IPv4 address by default).
    // False, with a warning logged, when the port is 0 or cannot be bound.
    bool StartServer(std::uint16_t port, const QHostAddress& bind = QHostAddress::AnyIPv4);
    // Who may send: a connection from elsewhere is closed before a byte is read.
    void SetAllowList(const CAllowList& allow) { m_Allow = allow; }
    // DVR connections held at most; at the cap the connection idle longest makes room.
    void SetMaxConnections(int maxConnections) { m_nMaxConnections = maxConnections; }
    // Bytes dropped so far because they were not part of a report.
    std::uint64_t DroppedByteCount() const { return m_nDroppedBytes; }
    // Whether accepting is paused because the process ran out of descriptors.
    bool IsAcceptPaused() const { return m_ResumeTimer.isActive(); }
    // Closes the listening socket and every connection, without reading further.
    void DeleteSockets();

    quint16 ListeningPort() const;
    int OpenConnectionCount() const { return static_cast<int>(m_ClientSockList.size()); }
    // Reports numbered so far in this run.
    std::uint64_t ReportCount() const { return m_nSeq; }

signals:
    // One accepted report, in the order of its connection's stream; report.seq counts up
    // from 1 over all connections.
    void reportArrived(const ReceivedReport& report);
    void connectionAccepted(const QHostAddress& address, quint16 port);
    void connectionClosed(const QHostAddress& address, quint16 port);
    void connectionRefused(const QHostAddress& address, quint16 port);

private:
    void OnSocketAccept();
    void OnAcceptError(QAbstractSocket::SocketError error);
    void OnResumeAccepting();
    bool Refuse(CClientSock* sock);
    void MakeRoom();
    void OnSocketReceive(CClientSock* sock);
    void OnSocketClosed(CClientSock* sock);
    void OnSocketError(CClientSock* sock);
    void ReadSocket(CClientSock* sock, bool wholeBuffer);
    void DeferSocket(CClientSock* sock);
    void OnNextTurn();
    void OnPartialTimeout(CClientSock* sock);
    void FlushPartial(CClientSock* sock);
    void Accept(const EventReport& report, const CClientSock* sock, std::int64_t nowMs,
                bool truncated);

    CServerSock* m_pServerSock = nullptr;
    std::list<CClientSock*> m_ClientSockList; // open connections only
    std::uint64_t m_nSeq = 0;
    // Reading is shared out between the turns of the event loop.
    QTimer m_TurnTimer;
    qint64 m_nBytesThisTurn = 0;
    std::deque<CClientSock*> m_DeferredSocks;

    CAllowList m_Allow;
    QHash<quint32, qint64> m_LastRefusalLogMs; // by address
    int m_nMaxConnections = 4000;
    std::uint64_t m_nDroppedBytes = 0;
    // Accepting paused for want of descriptors resumes on this timer, backing off.
    QTimer m_ResumeTimer;
    int m_nResumeDelayMs = 0;
};
