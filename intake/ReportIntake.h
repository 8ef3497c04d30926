// The intake: the listening socket and every DVR connection. It reads what the DVRs
// send, takes the event reports off each connection's byte stream and says, for each
// accepted report, that a report arrived. It never touches a window; the event list,
// the popups, the launcher and the journal listen to it.
#pragma once

#include "intake/AllowList.h"
#include "intake/ReceivedReport.h"
#include "intake/SocketReader.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CReportIntake : public QObject {
    Q_OBJECT
public:
    // Reports handed to listeners in one turn of the event loop at most, so that a flood
    // never holds up the window; the rest follow in the next turns.
    static constexpr std::size_t kReportsPerTurn = 8 * 1024;
    // A steady trickle of reports is handed over at most this often, so that the window
    // wakes ten times a second at most, not once per report. A report after a quiet spell
    // goes at once; under a steady load one waits a tenth of a second at most, which nobody
    // sees beside a popup's slide of a second and a half, while every hand-over costs the
    // window a wake-up and a look at the settings on top of its reports.
    static constexpr int kHandOverGapMs = 100;
    // The reader rests at least this long after two rounds in a row that read a little (see
    // CSocketReader).
    static constexpr int kReaderRestMs = 2;

    explicit CReportIntake(QObject* parent = nullptr);
    ~CReportIntake() override;

    // Listens on port (1..65535) on the bind address (every IPv4 address by default) and
    // starts reading on the intake's own thread. False, with a warning logged, when the
    // port is 0 or cannot be bound.
    bool StartServer(std::uint16_t port, const QHostAddress& bind = QHostAddress::AnyIPv4);
    // Who may send: a connection from elsewhere is closed before a byte is read. Takes
    // effect at StartServer.
    void SetAllowList(const CAllowList& allow) { m_Options.allow = allow; }
    // Asked on the reader's thread at every connection it accepts, before the list is
    // consulted: a new list when the allow setting changed (see CSocketReader::Options). Takes
    // effect at StartServer.
    void SetAllowUpdate(std::function<std::optional<CAllowList>()> update) {
        m_Options.allowUpdate = std::move(update);
    }
    // DVR connections held at most; at the cap, connections that have not reported make room
    // first (ConnectionCap.h). Takes effect at StartServer.
    void SetMaxConnections(int maxConnections) { m_Options.maxConnections = maxConnections; }
    // Bytes dropped so far because they were not part of a report.
    std::uint64_t DroppedByteCount() const { return m_Reader.DroppedByteCount(); }
    // Whether accepting is paused because the process ran out of descriptors.
    bool IsAcceptPaused() const { return m_Reader.IsAcceptPaused(); }
    // Closes the listening socket and every connection, without reading further.
    void DeleteSockets();

    quint16 ListeningPort() const { return m_Reader.Port(); }
    int OpenConnectionCount() const { return m_Reader.OpenConnectionCount(); }
    // Reports numbered so far in this run.
    std::uint64_t ReportCount() const { return m_Reader.ReportCount(); }

signals:
    // Accepted reports, in the order of their connection's stream; report.seq counts up
    // from 1 over all connections. The span is valid during the call only.
    void reportsArrived(ReportSpan reports);
    void connectionAccepted(const QHostAddress& address, quint16 port);
    void connectionClosed(const QHostAddress& address, quint16 port);
    void connectionRefused(const QHostAddress& address, quint16 port);

private:
    void OnHandOver();
    bool BatchHandedOver() const; // every report and note of m_Batch told
    void TakeNextBatch();
    void GiveBackIfQuiet();
    void Tell(const ConnectionNote& note);

    CSocketReader m_Reader;
    CSocketReader::Options m_Options;
    // Taken from the reader and handed to listeners turn by turn.
    IntakeBatch m_Batch;
    std::size_t m_nNextReport = 0;
    std::size_t m_nNextNote = 0;
    std::size_t m_nChunk = 0;               // the chunk that holds the next report
    std::size_t m_nChunkStart = 0;          // the number in the batch of its first report
    std::vector<IntakeBatch::Chunk> m_Done; // handed over to their end, for the reader
    bool m_bHeldFlood = false;              // a flood's chunk went back: trim once quiet
    QTimer m_TurnTimer;
    QTimer m_GiveBackTimer; // a flood's buffers go once the intake has been quiet a while

    QHash<quint32, qint64> m_LastRefusalLogMs; // by address
    bool m_bToldOfDrops = false;
};
