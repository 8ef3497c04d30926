// The alarm journal: every accepted report on disk in kalvaro.db (SQLite, WAL),
// so that events outlive the run that received them.
//
// Append() only copies the report into a queue under a short lock; a writer
// thread of the journal's own stores what waits once the oldest of it has
// waited commitIntervalMs, so the caller never waits for the disk and a crash
// loses at most the last fraction of a second. A burst is written after it,
// not while it arrives: the window and the intake keep the cores for it, and
// the writer takes it in one go. The password field is blanked before a report
// is queued.
//
// Nothing the disk does stops the caller: when the file cannot be written (disk
// full, read-only, locked by another program, written by a newer Kalvaro) the
// records wait in memory (up to maxBacklog) and are tried again every
// retryIntervalMs. The oldest beyond the bound, and what still waits when the
// journal ends, are lost: counted, logged with their numbers and told through
// lost. A damaged file, or another program's database under the journal's name,
// is moved aside to kalvaro.db.corrupt-<yyyyMMdd-HHmmss> (or .foreign-...,
// with its -wal and -shm) and a new one is started. Each change of condition is
// told once through statusChanged and logged once under kalvaro.journal.
//
// While the oldest record waiting is more than a second old (a flood beyond
// what the disk takes, or a disk that fails), behind tells how far behind the
// journal is, again as that grows, and once more when it has caught up.
//
// Records older than keepDays are removed at open and once a day, 10,000 per
// transaction, between the writes; never while the clock reads later than the
// newest record plus keepDays (the clock jumped), and every pass that removes
// is logged.
#pragma once

#include "base/HugePageAllocator.h"
#include "intake/ReceivedReport.h"
#include "journal/JournalRecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CJournalWriter;

// A DVR that fell silent, as the journal keeps it (table silences): its address (IPv4 as a
// number, AddressValue()), its last report and when the operator was told (ms since 1970). The
// address and the time told name it.
struct JournalSilence {
    std::uint32_t peer = 0;
    std::int64_t lastReportMs = 0;
    std::int64_t toldMs = 0;
};

class CJournal : public QObject {
    Q_OBJECT
public:
    struct Options {
        int keepDays = 90;          // journal_days; 0 or less keeps everything
        int commitIntervalMs = 200; // the longest a record or acknowledgement waits
        int retryIntervalMs = 5000;
        std::size_t maxBacklog = 1'000'000; // records kept in memory while the file fails
    };

    // Starts the writer thread, which opens (or creates) the file at dbPath.
    explicit CJournal(const QString& dbPath, QObject* parent = nullptr);
    CJournal(const QString& dbPath, const Options& options, QObject* parent = nullptr);
    // Stores what waits (one more attempt, bounded by the busy timeout) and stops the thread.
    ~CJournal() override;

    QString Path() const { return m_strPath; }

    // Queues one accepted report. Any thread; never waits for the disk.
    void Append(const ReceivedReport& report) { Append(ReportSpan(&report, 1)); }
    void Append(ReportSpan reports);
    // Acknowledges reports of this run by their numbers (the event list's "No.").
    void Acknowledge(const std::vector<std::uint64_t>& seqs, std::int64_t timeMs);
    // Acknowledges records by their journal ids (the History's rows, any run).
    void AcknowledgeIds(const std::vector<std::int64_t>& ids, std::int64_t timeMs);
    // Marks reports of this run (by their numbers, handed over already) as events whose
    // automatic launch the launch bound held back or dropped (events.launch = 1).
    void MarkLaunchHeld(const std::vector<std::uint64_t>& seqs);

    // Names a DVR by the address of its connection (IPv4 as AddressValue() makes it), or takes
    // its name away with an empty name. Any thread; never waits for the disk: stored with the
    // next commit, as an acknowledgement is.
    void SetDvrName(quint32 peer, const QString& name);

    // A DVR fell silent and the operator was told: one open silence more.
    void RecordSilence(const JournalSilence& silence);
    // The operator acknowledged these silences at timeMs (by: who; note: why, may be empty).
    void AcknowledgeSilences(const std::vector<JournalSilence>& silences, std::int64_t timeMs,
                             const QString& by, const QString& note);

    // This run's id in the file (a record's id is runId << 32 | seq); -1 until
    // the file has been opened.
    std::int64_t RunId() const { return m_nRunId.load(); }
    // Reports of this run handed over and not acknowledged (as far as the
    // acknowledgements have been stored).
    std::int64_t UnacknowledgedCount() const;

    std::uint64_t WrittenCount() const { return m_nWritten.load(); }
    // Records the file refused when they were first tried (they wait and are retried).
    std::uint64_t FailedCount() const { return m_nFailed.load(); }
    // Records given up (the memory queue was full, or they still waited when the journal
    // ended): lost.
    std::uint64_t DroppedCount() const { return m_nDropped.load(); }
    // Records in memory that the file refuses now (full, read-only, locked...): lost if the
    // program ends before it takes them again. 0 while the file is healthy.
    std::uint64_t UnwritableCount() const;
    // Records in memory not yet stored.
    std::uint64_t PendingCount() const;
    // The current condition in words; empty while healthy.
    QString Status() const;

    // Waits (at most timeoutMs) until everything handed over so far has been
    // tried; true when it is all stored. For tests and the export, never on a
    // path that handles events.
    bool WaitWritten(int timeoutMs);

signals:
    // The condition changed: note says what is wrong in words; empty when healthy again.
    void statusChanged(const QString& note);
    // A commit stored records (count of them); the History follows with this.
    void written(qint64 count);
    // These records got their acknowledgement time.
    void acknowledged(const QList<qint64>& ids, qint64 timeMs);
    // The DVRs' names in the file, read once when the writer first opened it (before it
    // stored any name handed over since).
    void dvrNamesLoaded(const QHash<quint32, QString>& names);
    // The file was opened: events of earlier runs not acknowledged in it, and its silences not
    // acknowledged (all of earlier runs at the start; again at each reopening of the file).
    void earlierOpenCounted(qint64 events, const std::vector<JournalSilence>& silences);
    // A damaged file was moved to movedTo and a new journal started.
    void fileReplaced(const QString& movedTo);
    // The oldest record waiting for the disk came lagMs ago (more than a second), with
    // waiting records not yet written; lagMs 0 once the journal has caught up.
    void behind(qint64 lagMs, qint64 waiting);
    // count records, numbered firstSeq to lastSeq in this run, will never be written.
    void lost(qint64 count, quint64 firstSeq, quint64 lastSeq);

private:
    friend class CJournalWriter;
    friend class CPendingBacklog;
    struct AckRequest;
    struct NameRequest {
        quint32 peer;
        QString name; // empty: the name goes
    };

    void Run();
    void Notify(std::function<void()> emitter);
    void NoteFirstWaiting();

    const QString m_strPath;
    const Options m_Options;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    // The huge-page allocator, except that growing a vector leaves the new bytes unwritten:
    // a record is packed straight into them. (For an allocator of its own the library fills
    // and copies a byte at a time.)
    template <class T> struct CNoFillAllocator : CHugePageAllocator<T> {
        template <class U> struct rebind { using other = CNoFillAllocator<U>; };
        CNoFillAllocator() noexcept = default;
        template <class U> CNoFillAllocator(const CNoFillAllocator<U>&) noexcept {}
        template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    };
    // Reports waiting for the writer, in blocks filled to their capacity: appending
    // never moves what waits, however far the disk is behind.
    struct PendingBlock {
        std::vector<std::uint8_t, CNoFillAllocator<std::uint8_t>> bytes; // packed records
        std::size_t count = 0;
        PendingRecord first; // the others are packed against it
        // When its first and its last record were handed over (steady clock, ms).
        std::int64_t firstMs = 0, lastMs = 0;
    };
    std::vector<PendingBlock> m_Incoming;   // guarded by m_Mutex
    std::vector<PendingBlock> m_FreeBlocks; // emptied blocks for reuse; guarded
    std::size_t m_nIncoming = 0;            // reports in m_Incoming; guarded
    std::vector<AckRequest> m_IncomingAcks; // guarded by m_Mutex
    bool m_bStop = false;                   // guarded by m_Mutex
    bool m_bFlush = false;                  // guarded by m_Mutex
    bool m_bWriterBusy = false;             // guarded by m_Mutex
    bool m_bWriterIdle = false;             // waits for the first record, without a timer; guarded
    // When the oldest of what waits (records or acknowledgements) came; guarded.
    std::chrono::steady_clock::time_point m_FirstWaiting;
    std::uint64_t m_nHandedOver = 0; // guarded by m_Mutex
    std::uint64_t m_nSettled = 0;    // tried at least once; guarded by m_Mutex
    std::size_t m_nBacklog = 0;      // guarded by m_Mutex
    QString m_strStatus;             // guarded by m_Mutex

    // Names to store, in the order given; guarded by m_Mutex.
    std::vector<NameRequest> m_IncomingNames;

    std::atomic<std::int64_t> m_nRunId{-1};
    std::atomic<std::int64_t> m_nAppendedThisRun{0};
    std::atomic<std::int64_t> m_nAckedThisRun{0};
    std::atomic<std::uint64_t> m_nWritten{0};
    std::atomic<std::uint64_t> m_nFailed{0};
    std::atomic<std::uint64_t> m_nDropped{0};
    std::atomic<bool> m_bFailing{false}; // the file refuses what waits

    std::unique_ptr<CJournalWriter> m_pWriter;
    std::thread m_Thread;
};
