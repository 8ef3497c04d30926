#include "intake/ReportIntake.h"

#include "intake/IntakeLog.h"

#include <QDateTime>

#include <cstring>
#include <utility>

namespace {
constexpr int kListenBacklog = 1024;
constexpr qint64 kRefusalLogPeriodMs = 60'000;

QHostAddress AddressOf(const ConnectionNote& note) {
    return QHostAddress(Ipv4FromBytes(note.address));
}
} // namespace

CReportIntake::CReportIntake(QObject* parent) : QObject(parent) {
    m_TurnTimer.setSingleShot(true);
    m_TurnTimer.setInterval(0);
    connect(&m_TurnTimer, &QTimer::timeout, this, &CReportIntake::OnHandOver);
    m_GiveBackTimer.setSingleShot(true);
    m_GiveBackTimer.setInterval(CSocketReader::kQuietBeforeGiveBackMs);
    connect(&m_GiveBackTimer, &QTimer::timeout, this, &CReportIntake::GiveBackIfQuiet);
}

CReportIntake::~CReportIntake() {
    DeleteSockets();
}

bool CReportIntake::StartServer(std::uint16_t port, const QHostAddress& bind) {
    if (port == 0) {
        qCWarning(lcIntake) << "No valid port in the settings: not listening for DVRs";
        return false;
    }
    CSocketReader::Options options = m_Options;
    options.port = port;
    options.backlog = kListenBacklog;
    options.bindAddress = bind.toIPv4Address();
    options.handOverGapMs = kHandOverGapMs;
    options.restMs = kReaderRestMs;
    std::string why;
    // Called on the reader's thread: the hand-over itself runs on this object's.
    const bool started = m_Reader.Start(
        options,
        [this] {
            QMetaObject::invokeMethod(this, &CReportIntake::OnHandOver, Qt::QueuedConnection);
        },
        &why);
    if (!started) {
        qCWarning(lcIntake).nospace()
            << "Cannot listen on " << bind.toString() << " port " << port << ": " << why.c_str();
        return false;
    }
    return true;
}

bool CReportIntake::BatchHandedOver() const {
    return m_nNextReport == m_Batch.reportCount && m_nNextNote == m_Batch.notes.size();
}

void CReportIntake::TakeNextBatch() {
    m_Batch.Clear();
    m_nNextReport = m_nNextNote = 0;
    m_nChunk = m_nChunkStart = 0;
    m_Reader.Take(m_Batch);
}

// Hands what the reader took to the listeners: reports in runs between the connection notes,
// in their order, at most kReportsPerTurn in one turn of the event loop.
void CReportIntake::OnHandOver() {
    if (BatchHandedOver())
        TakeNextBatch();
    const std::size_t start = m_nNextReport;
    const std::size_t stop = std::min(m_Batch.reportCount, start + kReportsPerTurn);
    while (m_nNextReport < stop || m_nNextNote < m_Batch.notes.size()) {
        if (m_nNextNote < m_Batch.notes.size() &&
            m_Batch.notes[m_nNextNote].reportsBefore <= m_nNextReport) {
            Tell(m_Batch.notes[m_nNextNote++]);
            continue;
        }
        if (m_nChunk == m_Batch.chunks.size())
            break; // every report is handed over (a note cannot stand after them all)
        // A run ends at the turn's share, the next note or the end of its chunk.
        const IntakeBatch::Chunk& chunk = m_Batch.chunks[m_nChunk];
        const std::size_t chunkEnd = m_nChunkStart + chunk.size();
        std::size_t end = std::min(stop, chunkEnd);
        if (m_nNextNote < m_Batch.notes.size())
            end = std::min(end, m_Batch.notes[m_nNextNote].reportsBefore);
        if (end == m_nNextReport)
            break; // the turn's share is handed over
        const ReportSpan run(chunk.data() + (m_nNextReport - m_nChunkStart), end - m_nNextReport);
        m_nNextReport = end;
        emit reportsArrived(run);
        if (end == chunkEnd) {
            // Done with: back to the reader (the listeners kept nothing of the span).
            if (chunk.capacity() > IntakeBatch::Chunk::kFirstCapacity)
                m_bHeldFlood = true;
            m_Done.push_back(std::move(m_Batch.chunks[m_nChunk]));
            ++m_nChunk;
            m_nChunkStart = chunkEnd;
        }
    }
    m_Reader.Handled(m_nNextReport - start, m_Done);
    if (BatchHandedOver()) {
        // What came meanwhile was told of while this batch was out: take it now.
        TakeNextBatch();
        if (m_Batch.Empty()) {
            // Everything handed over: a flood's chunks go if it stays so; a trickle's stay.
            if (std::exchange(m_bHeldFlood, false))
                m_GiveBackTimer.start();
            return;
        }
    }
    m_TurnTimer.start(); // the rest in the next turn, after the window had its own
}

void CReportIntake::GiveBackIfQuiet() {
    if (!BatchHandedOver() || !m_Batch.Empty() || m_TurnTimer.isActive())
        return; // reports came meanwhile: the next quiet moment starts the wait again
    m_Batch = IntakeBatch{};
    m_Reader.Trim();
}

void CReportIntake::Tell(const ConnectionNote& note) {
    using Kind = ConnectionNote::Kind;
    const QHostAddress address = AddressOf(note);
    switch (note.kind) {
    case Kind::Accepted:
        emit connectionAccepted(address, note.port);
        break;
    case Kind::Failed:
        qCWarning(lcIntake).nospace() << "Connection from " << address.toString() << ':'
                                      << note.port << " failed: " << std::strerror(note.error);
        [[fallthrough]];
    case Kind::Closed:
        if (note.droppedBytes > 0 && !m_bToldOfDrops) {
            // Counted; only the first connection that sent bytes outside reports is told of.
            m_bToldOfDrops = true;
            qCWarning(lcIntake).nospace()
                << "Dropped " << note.droppedBytes << " bytes that were not part of a report from "
                << address.toString() << " (further drops are only counted)";
        }
        emit connectionClosed(address, note.port);
        break;
    case Kind::Refused: {
        const quint32 key = Ipv4FromBytes(note.address);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto last = m_LastRefusalLogMs.constFind(key);
        if (last == m_LastRefusalLogMs.constEnd() || now - *last >= kRefusalLogPeriodMs) {
            if (m_LastRefusalLogMs.size() > 10'000)
                m_LastRefusalLogMs.clear(); // a scan of many addresses must not grow this
            m_LastRefusalLogMs.insert(key, now);
            qCWarning(lcIntake).nospace() << "Refused a connection from " << address.toString()
                                          << ": not in the allow setting";
        }
        emit connectionRefused(address, note.port);
        break;
    }
    case Kind::MadeRoom:
        if (note.reports == 0)
            qCInfo(lcIntake).nospace()
                << "At " << m_Options.maxConnections << " connections: closing the one from "
                << address.toString() << ':' << note.port << ", which has sent no report";
        else
            qCInfo(lcIntake).nospace()
                << "At " << m_Options.maxConnections
                << " connections, each of which has reported: closing the one idle longest, from "
                << address.toString() << ':' << note.port;
        break;
    case Kind::AcceptPaused:
        qCWarning(lcIntake).nospace()
            << "Cannot accept DVR connections for now (" << std::strerror(note.error) << ", "
            << OpenConnectionCount()
            << " open); reports on open connections go on, accepting resumes by itself";
        break;
    case Kind::AcceptResumed:
        qCInfo(lcIntake) << "Accepting DVR connections again";
        break;
    }
}

void CReportIntake::DeleteSockets() {
    m_Reader.Stop();
    m_TurnTimer.stop();
    m_GiveBackTimer.stop();
    m_Batch.Clear();
    m_nNextReport = m_nNextNote = 0;
    m_nChunk = m_nChunkStart = 0;
    m_Done.clear();
}
