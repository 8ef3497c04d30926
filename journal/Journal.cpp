#include "journal/Journal.h"

#include "journal/JournalDb.h"
#include "journal/JournalExitGuard.h"
#include "journal/JournalLog.h"
#include "journal/JournalRecord.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#ifdef __linux__
#include <pthread.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

struct CJournal::AckRequest {
    AckRequest(bool bySeqs, std::vector<std::int64_t> keyList, std::int64_t time)
        : bySeq(bySeqs), keys(std::move(keyList)), timeMs(time) {}

    bool bySeq; // keys are numbers of this run, else record ids
    std::vector<std::int64_t> keys;
    std::int64_t timeMs;
    // Marks the events (numbers of this run) whose automatic launch was held back instead:
    // stored in the order of the records and acknowledgements around it.
    bool launchHeld = false;
    // Silences go the same way as acknowledgements (in order with them, kept while the file
    // refuses them): told ones are added, acknowledged ones get timeMs, by and note.
    enum class Silences { None, Told, Acknowledged } silenceAct = Silences::None;
    std::vector<JournalSilence> silences;
    QString by, note;
};

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int kBusyTimeoutMs = 100; // short: the writer retries, it must never hang shutdown
constexpr int kRetentionBatch = 10'000;
constexpr std::size_t kRecordsPerTransaction = 50'000;
// Records per INSERT statement in a run of them: a statement's run costs about as much as the
// rows it writes (its cursors are opened and its record buffer allocated at each run).
constexpr std::size_t kRowsPerInsert = 32;
constexpr std::size_t kBlockBytes =
    CHugePageAllocator<char>::kHugePage;   // 30,000 to 200,000 reports
constexpr std::size_t kFreeBlocksKept = 2; // 4 MiB kept for the next burst

std::int64_t NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The journal tells how far behind it is from this age of the oldest record waiting on.
constexpr std::int64_t kBehindMs = 1000;
// Lost records are logged at once, then those lost after them at most this often.
constexpr std::int64_t kLossLogMs = 5000;

QString TimeText(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

enum class Condition { Healthy, Replaced, DiskFull, ReadOnly, Locked, Newer, Failing };

} // namespace

// Reports that wait for the disk, kept in the blocks they were handed over in: taking a block
// moves it, never its reports, and what is written or dropped leaves from the front, each
// emptied block going back for reuse.
class CPendingBacklog {
public:
    using Block = CJournal::PendingBlock;

    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    // About when the oldest record was handed over (steady ms): a block knows when its first
    // and its last came, and the records between came at about an even pace.
    std::int64_t OldestMs() const {
        if (m_Blocks.empty())
            return 0;
        const Block& front = m_Blocks.front();
        return front.firstMs + (front.lastMs - front.firstMs) *
                                   static_cast<std::int64_t>(m_nFrontCount) /
                                   static_cast<std::int64_t>(std::max<std::size_t>(front.count, 1));
    }
    // The numbers of the first and of the n-th record (n >= 1).
    std::pair<std::uint64_t, std::uint64_t> Seqs(std::size_t n) const {
        std::pair<std::uint64_t, std::uint64_t> seqs{0, 0};
        ForEach(0, 1, [&](const PendingRecord& r) { return seqs.first = r.seq, true; });
        ForEach(n - 1, n, [&](const PendingRecord& r) { return seqs.second = r.seq, true; });
        return seqs;
    }
    void Append(Block&& block) {
        m_nSize += block.count;
        if (block.count > 0)
            m_Blocks.push_back(std::move(block));
    }
    // Calls visit(record) for the records [from, to) in order, while it returns true.
    template <class Visit> void ForEach(std::size_t from, std::size_t to, Visit&& visit) const {
        PendingRecord record;
        std::size_t index = 0; // of the next record, counted from the front
        for (std::size_t b = 0; b < m_Blocks.size() && index < to; ++b) {
            const Block& block = m_Blocks[b];
            const std::size_t here = block.count - (b == 0 ? m_nFrontCount : 0);
            if (index + here <= from) {
                index += here;
                continue;
            }
            const std::uint8_t* at = block.bytes.data() + (b == 0 ? m_nFrontOffset : 0);
            std::size_t inBlock = b == 0 ? m_nFrontCount : 0;
            for (std::size_t i = 0; i < here && index < to; ++i, ++index, ++inBlock) {
                if (index < from) {
                    at += PackedRecordSize(at);
                    continue;
                }
                at += UnpackPendingRecord(at, inBlock == 0 ? kZeroRecord : block.first, record);
                if (!visit(record))
                    return;
            }
        }
    }
    // Removes the first n records; blocks left empty are cleared into spent.
    void DropFront(std::size_t n, std::vector<Block>& spent) {
        m_nSize -= n;
        while (n > 0 && !m_Blocks.empty()) {
            Block& front = m_Blocks.front();
            const std::size_t here = front.count - m_nFrontCount;
            if (n >= here) {
                n -= here;
                front.bytes.clear();
                front.count = 0;
                spent.push_back(std::move(front));
                m_Blocks.pop_front();
                m_nFrontCount = m_nFrontOffset = 0;
                continue;
            }
            for (; n > 0; --n, ++m_nFrontCount)
                m_nFrontOffset += PackedRecordSize(front.bytes.data() + m_nFrontOffset);
        }
    }

private:
    std::deque<Block> m_Blocks;
    std::size_t m_nFrontCount = 0;  // records of the first block already gone
    std::size_t m_nFrontOffset = 0; // and the bytes they took
    std::size_t m_nSize = 0;
};

// Moves the write-ahead log into the file on a thread of its own, so that the writer goes on
// committing meanwhile: on the writer's thread a checkpoint of 64 MB of log took about half a
// second, and every report behind it waited that long (a steady 100,000 a second had waited
// up to 0.6 s at the 99th percentile, 0.22 s without). It sleeps until asked (an idle program does
// not wake) and uses a connection of its own for each checkpoint.
class CCheckpointer {
public:
    explicit CCheckpointer(const QString& path)
        : m_Path(QFile::encodeName(path)), m_Thread([this] { Run(); }) {}
    ~CCheckpointer() {
        {
            std::lock_guard lock(m_Mutex);
            m_bStop = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    void Request() {
        {
            std::lock_guard lock(m_Mutex);
            m_bDue = true;
        }
        m_Wake.notify_one();
    }

private:
    void Run() {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "kalvaro-ckpt");
#endif
        std::unique_lock lock(m_Mutex);
        for (;;) {
            m_Wake.wait(lock, [this] { return m_bStop || m_bDue; });
            if (m_bStop)
                return;
            m_bDue = false;
            lock.unlock();
            sqlite3* raw = nullptr;
            // The file as it is now (never made: when the writer moved it aside, nothing to do).
            if (sqlite3_open_v2(m_Path.constData(), &raw,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) == SQLITE_OK &&
                // A read first: a new connection knows the file is in WAL mode only once it
                // has looked at it. Busy (the writer checkpoints itself) or failing: the next
                // request tries again.
                Execute(raw, "PRAGMA schema_version") == SQLITE_OK)
                sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                          nullptr);
            sqlite3_close_v2(raw);
            lock.lock();
        }
    }

    const QByteArray m_Path;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bDue = false;  // guarded by m_Mutex
    bool m_bStop = false; // guarded by m_Mutex
    std::thread m_Thread;
};

// The writer thread's side: the connection, its statements and what waits for
// the disk. Touched by the writer thread only.
class CJournalWriter {
public:
    explicit CJournalWriter(CJournal& journal) : m_Journal(journal) {}
    // Frames in the log from which the checkpointer moves them into the file, and from which
    // the writer does so itself after its commit (the checkpointer never caught up in a long
    // flood, and the log must not grow without end).
    static constexpr int kCheckpointFrames = 4096; // 16 MB of 4 KB pages
    static constexpr int kCheckpointSelfFrames = 4 * kCheckpointFrames;

    void Cycle(std::vector<CJournal::PendingBlock>& blocks, std::vector<CJournal::AckRequest>& acks,
               std::vector<CJournal::NameRequest>& names, bool stopping);
    // Opens the file when the thread starts, so that old records go and a bad
    // file is told of before the first report comes.
    void Start() {
        if (!Open() && m_nNextTryMs == 0)
            Open(); // a damaged file was moved aside: the new one at once
    }
    bool RetentionStep(); // true while old records remain
    void EndRetentionPass();
    void Close();
    // At the journal's end: everything moved from the write-ahead log into the file itself, so
    // that kalvaro.db alone (a copy, a backup) holds the whole journal.
    void CheckpointAndClose();
    std::size_t Backlog() const { return m_Backlog.size(); }
    std::int64_t OldestMs() const { return m_Backlog.OldestMs(); }
    // How far behind the journal is: the oldest of what waits came lagMs ago.
    void TellLag(std::int64_t lagMs, std::size_t waiting);
    // What still waits at the journal's end is lost.
    void LoseBacklog();

private:
    bool Open();
    int WriteChunk(std::size_t from, std::size_t to, bool withAcks,
                   std::vector<std::pair<std::int64_t, QList<qint64>>>& changed);
    int MarkLaunchHeld(const std::vector<std::int64_t>& seqs);
    void Failed(int rc, const char* what);
    enum class Aside { Damaged, Foreign };
    void MoveAside(Aside why);
    void SetCondition(Condition condition, const QString& note);
    void CountBacklogAsFailed();
    void Lose(std::size_t count, const char* why);
    void FlushLossLog();
    std::optional<std::int64_t> ScalarOf(const char* sql, std::int64_t bound);
    void LoadDvrNames();
    void TellEarlierOpen();
    int WriteSilences(const CJournal::AckRequest& request);

    static int OnWalCommit(void* writer, sqlite3* db, const char* name, int frames);

    CJournal& m_Journal;
    std::unique_ptr<CCheckpointer> m_pCheckpointer;
    SqliteDb m_pDb;
    SqliteStatement m_pInsert, m_pInsertMany, m_pAck, m_pHeld, m_pPurge, m_pSetName, m_pClearName;
    // The records of one m_pInsertMany, bound where they lie until it has run.
    std::array<PendingRecord, kRowsPerInsert> m_Rows;
    std::int64_t m_nRunId = -1; // in the file open now
    CPendingBacklog m_Backlog;
    std::vector<CJournal::AckRequest> m_BacklogAcks;
    std::vector<CJournal::NameRequest> m_BacklogNames; // stored with the acknowledgements
    bool m_bNamesLoaded = false;
    std::size_t m_nBacklogCounted = 0; // front records of the backlog already counted as failed
    std::int64_t m_nNextTryMs = 0;
    std::int64_t m_nNextRetentionMs = 0;
    struct RetentionPass {
        bool active = false;
        std::int64_t cutoffMs = 0; // records received before it go
        std::int64_t firstMs = 0;  // the oldest of them
        std::int64_t lastMs = 0;   // and the newest
        std::int64_t removed = 0;  // so far in this pass
    } m_Retention;
    Condition m_Condition = Condition::Healthy;
    int m_nFailErrno = 0; // errno of the failed write, kept across its rollback
    bool m_bBehind = false;
    std::int64_t m_nToldLagS = 0; // the lag last told, in whole seconds
    // Lost records not logged yet (numbers first to last), and when they were last logged.
    struct LossLog {
        std::uint64_t count = 0, first = 0, last = 0;
        std::int64_t loggedMs = 0;
        const char* why = "";
    } m_LossLog;
};

void CJournalWriter::SetCondition(Condition condition, const QString& note) {
    if (condition == m_Condition)
        return;
    m_Condition = condition;
    m_Journal.m_bFailing = condition != Condition::Healthy && condition != Condition::Replaced;
    if (!note.isEmpty())
        qCWarning(lcJournal).noquote() << note;
    {
        std::lock_guard lock(m_Journal.m_Mutex);
        m_Journal.m_strStatus = note;
    }
    m_Journal.Notify([j = &m_Journal, note] { emit j->statusChanged(note); });
}

void CJournalWriter::Close() {
    EndRetentionPass(); // what it removed is told, whatever ends it
    m_pInsert.reset();
    m_pInsertMany.reset();
    m_pAck.reset();
    m_pHeld.reset();
    m_pPurge.reset();
    m_pSetName.reset();
    m_pClearName.reset();
    m_pDb.reset();
}

int CJournalWriter::OnWalCommit(void* writer, sqlite3* db, const char* name, int frames) {
    auto* self = static_cast<CJournalWriter*>(writer);
    if (frames >= kCheckpointSelfFrames)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (frames >= kCheckpointFrames) {
        if (!self->m_pCheckpointer)
            self->m_pCheckpointer = std::make_unique<CCheckpointer>(self->m_Journal.m_strPath);
        self->m_pCheckpointer->Request();
    }
    return SQLITE_OK;
}

void CJournalWriter::CheckpointAndClose() {
    m_pCheckpointer.reset(); // its checkpoint ends first
    m_pInsert.reset();
    m_pInsertMany.reset();
    m_pAck.reset();
    m_pHeld.reset();
    m_pPurge.reset();
    m_pSetName.reset();
    m_pClearName.reset();
    if (m_pDb) {
        const int rc = sqlite3_wal_checkpoint_v2(m_pDb.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                 nullptr, nullptr);
        if (rc != SQLITE_OK)
            qCWarning(lcJournal).noquote()
                << "The journal's log could not be moved into" << m_Journal.m_strPath
                << "at the end:" << sqlite3_errstr(rc) << "(it stays beside it in kalvaro.db-wal)";
    }
    Close();
}

bool CJournalWriter::Open() {
    const QByteArray path = QFile::encodeName(m_Journal.m_strPath);
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    m_pDb.reset(raw);
    if (rc != SQLITE_OK) {
        Failed(rc, "open");
        return false;
    }
    sqlite3_extended_result_codes(m_pDb.get(), 1);
    sqlite3_busy_timeout(m_pDb.get(), kBusyTimeoutMs);
    if (sqlite3_db_readonly(m_pDb.get(), "main") == 1) {
        Failed(SQLITE_READONLY, "open");
        return false;
    }
    const int version = ReadSchemaVersion(m_pDb.get(), &rc);
    if (rc != SQLITE_OK) {
        Failed(rc, "open");
        return false;
    }
    // Another program's database under the journal's name is neither written into nor
    // trusted: it goes aside as a damaged journal does. A journal of before the mark gets it.
    const std::int32_t mark = ReadApplicationId(m_pDb.get(), &rc);
    bool unmarked = false;
    if (rc == SQLITE_OK && mark != kJournalApplicationId) {
        unmarked = mark == 0 && IsUnmarkedJournal(m_pDb.get(), version, &rc);
        if (rc == SQLITE_OK && !unmarked) {
            m_nNextTryMs = NowMs() + m_Journal.m_Options.retryIntervalMs; // if it stays
            MoveAside(Aside::Foreign);
            return false;
        }
    }
    if (rc != SQLITE_OK) {
        Failed(rc, "open");
        return false;
    }
    if (version > kJournalSchemaVersion) {
        // Written by a newer Kalvaro: never touched, not even its journal mode.
        Close();
        m_nNextTryMs = NowMs() + m_Journal.m_Options.retryIntervalMs;
        SetCondition(Condition::Newer,
                     QStringLiteral("The journal %1 was written by a newer version of Kalvaro "
                                    "(schema %2, this one knows %3); it is left as it is and "
                                    "events are not journaled.")
                         .arg(m_Journal.m_strPath)
                         .arg(version)
                         .arg(kJournalSchemaVersion));
        return false;
    }
    // WAL: the writer never blocks the History's reader; NORMAL keeps every
    // commit through a crash of the program (a power cut may lose the last ones).
    // The writer appends, so it touches the last pages of the table and of the
    // index only; 1 MB of cache holds them many times over. A larger cache is
    // filled page by page with fresh memory for as long as the file grows by its
    // size, and fresh memory is what a steady trickle paid most for per record.
    rc = Execute(m_pDb.get(), "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                              "PRAGMA journal_size_limit = 67108864;"
                              "PRAGMA cache_size = -1024;");
    sqlite3_wal_hook(m_pDb.get(), &CJournalWriter::OnWalCommit, this);
    if (rc == SQLITE_OK)
        rc = MigrateJournal(m_pDb.get(), version);
    if (rc == SQLITE_OK && unmarked) {
        const QByteArray markIt =
            "PRAGMA application_id = " + QByteArray::number(kJournalApplicationId);
        rc = Execute(m_pDb.get(), markIt.constData());
    }
    if (rc == SQLITE_OK && m_nRunId < 0) {
        SqliteStatement run = Prepare(m_pDb.get(), "INSERT INTO runs(started_ms) VALUES(?)", &rc);
        if (run) {
            sqlite3_bind_int64(run.get(), 1, NowMs());
            rc = sqlite3_step(run.get());
            if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
                m_nRunId = sqlite3_last_insert_rowid(m_pDb.get());
            }
        }
    }
    if (rc == SQLITE_OK)
        m_pInsert = Prepare(m_pDb.get(),
                            "INSERT OR IGNORE INTO events(id, received, peer, port, report)"
                            " VALUES(?, ?, ?, ?, ?)",
                            &rc);
    if (rc == SQLITE_OK) {
        QByteArray sql = "INSERT OR IGNORE INTO events(id, received, peer, port, report) VALUES";
        for (std::size_t i = 0; i < kRowsPerInsert; ++i)
            sql += i == 0 ? "(?, ?, ?, ?, ?)" : ",(?, ?, ?, ?, ?)";
        m_pInsertMany = Prepare(m_pDb.get(), sql.constData(), &rc);
    }
    if (rc == SQLITE_OK)
        m_pAck =
            Prepare(m_pDb.get(), "UPDATE events SET ack = ? WHERE id = ? AND ack IS NULL", &rc);
    if (rc == SQLITE_OK)
        m_pHeld = Prepare(m_pDb.get(), "UPDATE events SET launch = 1 WHERE id = ?", &rc);
    if (rc == SQLITE_OK)
        m_pPurge = Prepare(m_pDb.get(),
                           "DELETE FROM events WHERE id IN"
                           " (SELECT id FROM events WHERE received < ? LIMIT ?)",
                           &rc);
    if (rc == SQLITE_OK)
        m_pSetName = Prepare(m_pDb.get(),
                             "INSERT INTO dvr_names(peer, name) VALUES(?, ?)"
                             " ON CONFLICT(peer) DO UPDATE SET name = excluded.name",
                             &rc);
    if (rc == SQLITE_OK)
        m_pClearName = Prepare(m_pDb.get(), "DELETE FROM dvr_names WHERE peer = ?", &rc);
    if (rc != SQLITE_OK) {
        Failed(rc, "open");
        return false;
    }
    if (!m_bNamesLoaded)
        LoadDvrNames();
    m_Journal.m_nRunId.store(m_nRunId);
    m_nNextRetentionMs = 0; // at every open
    TellEarlierOpen();
    return true;
}

// Once, at the first open: the names stay the receiver's from then on, and a file started
// afresh (a damaged one moved aside) must not take them away.
void CJournalWriter::LoadDvrNames() {
    QHash<quint32, QString> names;
    SqliteStatement read = Prepare(m_pDb.get(), "SELECT peer, name FROM dvr_names");
    if (!read)
        return; // the next open tries again
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        names.insert(
            static_cast<quint32>(sqlite3_column_int64(read.get(), 0)),
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 1)),
                              sqlite3_column_bytes(read.get(), 1)));
    if (rc != SQLITE_DONE)
        return;
    m_bNamesLoaded = true;
    m_Journal.Notify([j = &m_Journal, names] { emit j->dvrNamesLoaded(names); });
}

// The alarms of earlier runs still open in the file, counted here, on the writer's thread, so
// that a start never waits for them: the open events by their own index, and the silences.
void CJournalWriter::TellEarlierOpen() {
    const std::int64_t events = ScalarOf("SELECT count(*) FROM events WHERE ack IS NULL AND id < ?",
                                         JournalRecordId(m_nRunId, 0))
                                    .value_or(0);
    std::vector<JournalSilence> silences;
    if (SqliteStatement open =
            Prepare(m_pDb.get(), "SELECT peer, last_report, told FROM silences WHERE ack IS NULL"
                                 " ORDER BY told")) {
        while (sqlite3_step(open.get()) == SQLITE_ROW)
            silences.push_back({static_cast<std::uint32_t>(sqlite3_column_int64(open.get(), 0)),
                                sqlite3_column_int64(open.get(), 1),
                                sqlite3_column_int64(open.get(), 2)});
    }
    m_Journal.Notify([j = &m_Journal, events, silences = std::move(silences)] {
        emit j->earlierOpenCounted(events, silences);
    });
}

// Adds or acknowledges the silences of one request, within the writer's transaction.
int CJournalWriter::WriteSilences(const CJournal::AckRequest& request) {
    using Act = CJournal::AckRequest::Silences;
    const bool told = request.silenceAct == Act::Told;
    int rc = SQLITE_OK;
    // A silence told is added once, also when a commit whose answer was lost is tried again.
    SqliteStatement statement =
        Prepare(m_pDb.get(),
                told ? "INSERT INTO silences(peer, last_report, told) SELECT ?1, ?2, ?3"
                       " WHERE NOT EXISTS(SELECT 1 FROM silences WHERE told = ?3 AND peer = ?1)"
                     : "UPDATE silences SET ack = ?4, ack_by = ?5, ack_note = ?6"
                       " WHERE told = ?3 AND peer = ?1 AND ack IS NULL",
                &rc);
    if (!statement)
        return rc;
    const QByteArray by = request.by.toUtf8(), note = request.note.toUtf8();
    for (const JournalSilence& silence : request.silences) {
        sqlite3_stmt* s = statement.get();
        sqlite3_bind_int64(s, 1, silence.peer);
        if (silence.lastReportMs > 0)
            sqlite3_bind_int64(s, 2, silence.lastReportMs);
        else
            sqlite3_bind_null(s, 2);
        sqlite3_bind_int64(s, 3, silence.toldMs);
        if (!told) {
            sqlite3_bind_int64(s, 4, request.timeMs);
            const auto text = [s](int at, const QByteArray& utf8) {
                if (utf8.isEmpty())
                    sqlite3_bind_null(s, at);
                else
                    sqlite3_bind_text(s, at, utf8.constData(), static_cast<int>(utf8.size()),
                                      SQLITE_TRANSIENT);
            };
            text(5, by);
            text(6, note);
        }
        rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_OK;
}

void CJournalWriter::MoveAside(Aside why) {
    Close();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base =
        m_Journal.m_strPath +
        (why == Aside::Foreign ? QStringLiteral(".foreign-") : QStringLiteral(".corrupt-"));
    QString target = base + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + stamp + QLatin1Char('-') + QString::number(n);
    const bool moved = QFile::rename(m_Journal.m_strPath, target);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = m_Journal.m_strPath + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, target + QLatin1String(suffix));
    }
    const QString what =
        why == Aside::Foreign
            ? QStringLiteral("is not a Kalvaro journal (another program's database)")
            : QStringLiteral("was damaged");
    if (!moved) {
        SetCondition(Condition::Failing,
                     QStringLiteral("The journal %1 %2 and cannot be moved aside; events "
                                    "are kept in memory.")
                         .arg(m_Journal.m_strPath, what));
        return;
    }
    m_nRunId = -1; // a new file: this run starts again in it
    m_Journal.m_nRunId.store(-1);
    m_Condition = Condition::Replaced; // told below, whatever the condition before
    const QString note = QStringLiteral("The file %1 %2; it was moved to %3 and a new "
                                        "journal was started.")
                             .arg(m_Journal.m_strPath, what, target);
    qCWarning(lcJournal).noquote() << note;
    {
        std::lock_guard lock(m_Journal.m_Mutex);
        m_Journal.m_strStatus = note;
    }
    m_Journal.Notify([j = &m_Journal, note, target] {
        emit j->statusChanged(note);
        emit j->fileReplaced(target);
    });
    m_nNextTryMs = 0;
}

void CJournalWriter::Failed(int rc, const char* what) {
    const int primary = rc & 0xFF;
    const int sysErrno = m_nFailErrno != 0 ? m_nFailErrno
                         : m_pDb           ? sqlite3_system_errno(m_pDb.get())
                                           : 0;
    m_nFailErrno = 0;
    const QString reason = QString::fromUtf8(sqlite3_errstr(rc));
    Close();
    m_nNextTryMs = NowMs() + m_Journal.m_Options.retryIntervalMs;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        MoveAside(Aside::Damaged);
        return;
    }
    const QString kept = QStringLiteral("events are kept in memory and written when it can be.");
    if (primary == SQLITE_FULL ||
        (primary == SQLITE_IOERR && (sysErrno == ENOSPC || sysErrno == EFBIG
#ifdef EDQUOT
                                     || sysErrno == EDQUOT
#endif
                                     )))
        SetCondition(Condition::DiskFull, QStringLiteral("The disk of the journal %1 is full; %2")
                                              .arg(m_Journal.m_strPath, kept));
    else if (primary == SQLITE_READONLY || primary == SQLITE_PERM ||
             (primary == SQLITE_CANTOPEN && sysErrno == EACCES))
        SetCondition(Condition::ReadOnly,
                     QStringLiteral("The journal %1 cannot be written (read-only); %2")
                         .arg(m_Journal.m_strPath, kept));
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        SetCondition(Condition::Locked,
                     QStringLiteral("The journal %1 is locked by another program; %2")
                         .arg(m_Journal.m_strPath, kept));
    else
        SetCondition(Condition::Failing,
                     QStringLiteral("The journal %1 cannot be written (%2 at %3); %4")
                         .arg(m_Journal.m_strPath, reason, QLatin1String(what), kept));
}

void CJournalWriter::CountBacklogAsFailed() {
    if (m_Backlog.size() > m_nBacklogCounted) {
        m_Journal.m_nFailed += m_Backlog.size() - m_nBacklogCounted;
        m_nBacklogCounted = m_Backlog.size();
    }
    const std::size_t bound = m_Journal.m_Options.maxBacklog;
    if (m_Backlog.size() > bound) {
        const std::size_t excess = m_Backlog.size() - bound;
        Lose(excess, "more were waiting than the memory for them holds");
        m_nBacklogCounted -= excess;
    }
}

// The oldest count records of the backlog go unwritten.
void CJournalWriter::Lose(std::size_t count, const char* why) {
    const std::pair<std::uint64_t, std::uint64_t> seqs = m_Backlog.Seqs(count);
    const std::uint64_t first = seqs.first, last = seqs.second;
    std::vector<CJournal::PendingBlock> dropped;
    m_Backlog.DropFront(count, dropped);
    m_Journal.m_nDropped += count;
    m_Journal.Notify([j = &m_Journal, count, first, last] {
        emit j->lost(static_cast<qint64>(count), first, last);
    });
    if (m_LossLog.count > 0 && (m_LossLog.why != why || first != m_LossLog.last + 1))
        FlushLossLog();
    if (m_LossLog.count == 0) {
        m_LossLog.first = first;
        m_LossLog.why = why;
    }
    m_LossLog.count += count;
    m_LossLog.last = last;
    if (SteadyMs() - m_LossLog.loggedMs >= kLossLogMs)
        FlushLossLog();
}

void CJournalWriter::FlushLossLog() {
    if (m_LossLog.count == 0)
        return;
    qCCritical(lcJournal).noquote()
        << QStringLiteral("%1 events (No. %2 to %3) will never be written to the journal %4: "
                          "%5.")
               .arg(m_LossLog.count)
               .arg(m_LossLog.first)
               .arg(m_LossLog.last)
               .arg(m_Journal.m_strPath, QLatin1String(m_LossLog.why));
    m_LossLog = {0, 0, 0, SteadyMs(), ""};
}

void CJournalWriter::LoseBacklog() {
    if (!m_Backlog.empty())
        Lose(m_Backlog.size(), "they still waited for the file when the journal ended");
    FlushLossLog();
}

void CJournalWriter::TellLag(std::int64_t lagMs, std::size_t waiting) {
    if (lagMs <= kBehindMs) {
        if (!m_bBehind)
            return;
        m_bBehind = false;
        qCWarning(lcJournal) << "The journal has caught up";
        m_Journal.Notify([j = &m_Journal] { emit j->behind(0, 0); });
        return;
    }
    const std::int64_t seconds = lagMs / 1000;
    if (m_bBehind && seconds == m_nToldLagS)
        return;
    if (!m_bBehind)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("The journal is more than a second behind: %1 events wait to be "
                              "written to %2.")
                   .arg(waiting)
                   .arg(m_Journal.m_strPath);
    m_bBehind = true;
    m_nToldLagS = seconds;
    m_Journal.Notify(
        [j = &m_Journal, lagMs, waiting] { emit j->behind(lagMs, static_cast<qint64>(waiting)); });
}

int CJournalWriter::WriteChunk(std::size_t from, std::size_t to, bool withAcks,
                               std::vector<std::pair<std::int64_t, QList<qint64>>>& changed) {
    sqlite3* db = m_pDb.get();
    errno = 0;
    int rc = Execute(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_stmt* insert = m_pInsert.get();
    sqlite3_stmt* many = m_pInsertMany.get();
    const auto bind = [this](sqlite3_stmt* statement, int at, const PendingRecord& p) {
        sqlite3_bind_int64(statement, at + 1, JournalRecordId(m_nRunId, p.seq));
        sqlite3_bind_int64(statement, at + 2, p.receivedMs);
        sqlite3_bind_int64(statement, at + 3, p.peer);
        sqlite3_bind_int(statement, at + 4, p.port);
        sqlite3_bind_blob(statement, at + 5, p.stored.bytes.data(),
                          static_cast<int>(p.stored.length), SQLITE_STATIC);
    };
    const auto run = [&rc](sqlite3_stmt* statement) {
        rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        return rc == SQLITE_OK;
    };
    // Whole groups through the statement of many rows, the rest one by one.
    const std::size_t grouped = from + (to - from) / kRowsPerInsert * kRowsPerInsert;
    std::size_t index = from;
    m_Backlog.ForEach(from, to, [&](const PendingRecord& p) {
        if (index++ >= grouped) {
            bind(insert, 0, p);
            return run(insert);
        }
        const std::size_t row = (index - 1 - from) % kRowsPerInsert;
        m_Rows[row] = p;
        bind(many, static_cast<int>(row * 5), m_Rows[row]);
        return row + 1 < kRowsPerInsert || run(many);
    });
    std::int64_t ackedThisRun = 0;
    if (withAcks) {
        sqlite3_stmt* ack = m_pAck.get();
        for (const CJournal::AckRequest& request : m_BacklogAcks) {
            if (request.silenceAct != CJournal::AckRequest::Silences::None) {
                if (rc == SQLITE_OK)
                    rc = WriteSilences(request);
                continue;
            }
            if (request.launchHeld) {
                if (rc == SQLITE_OK)
                    rc = MarkLaunchHeld(request.keys);
                continue;
            }
            QList<qint64> ids;
            for (const std::int64_t key : request.keys) {
                if (rc != SQLITE_OK)
                    break;
                const std::int64_t id =
                    request.bySeq ? JournalRecordId(m_nRunId, static_cast<std::uint64_t>(key))
                                  : key;
                sqlite3_bind_int64(ack, 1, request.timeMs);
                sqlite3_bind_int64(ack, 2, id);
                rc = sqlite3_step(ack);
                sqlite3_reset(ack);
                if (rc == SQLITE_DONE) {
                    rc = SQLITE_OK;
                    if (sqlite3_changes(db) > 0) {
                        ids.push_back(id);
                        if (JournalRunOf(id) == m_nRunId)
                            ++ackedThisRun;
                    }
                }
            }
            if (!ids.isEmpty())
                changed.emplace_back(request.timeMs, std::move(ids));
        }
        for (const CJournal::NameRequest& request : m_BacklogNames) {
            if (rc != SQLITE_OK)
                break;
            sqlite3_stmt* statement =
                request.name.isEmpty() ? m_pClearName.get() : m_pSetName.get();
            sqlite3_bind_int64(statement, 1, request.peer);
            const QByteArray name = request.name.toUtf8();
            if (!request.name.isEmpty())
                sqlite3_bind_text(statement, 2, name.constData(), static_cast<int>(name.size()),
                                  SQLITE_STATIC);
            rc = sqlite3_step(statement);
            sqlite3_reset(statement);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
    }
    if (rc == SQLITE_OK)
        rc = Execute(db, "COMMIT");
    if (rc != SQLITE_OK) {
        // Before the rollback's own calls: SQLite does not always keep it (a short
        // write beyond the file size limit leaves its errno only in the thread's).
        m_nFailErrno = sqlite3_system_errno(db) != 0 ? sqlite3_system_errno(db) : errno;
        Execute(db, "ROLLBACK");
        changed.clear();
        return rc;
    }
    m_Journal.m_nAckedThisRun += ackedThisRun;
    return SQLITE_OK;
}

int CJournalWriter::MarkLaunchHeld(const std::vector<std::int64_t>& seqs) {
    sqlite3_stmt* held = m_pHeld.get();
    for (const std::int64_t seq : seqs) {
        sqlite3_bind_int64(held, 1, JournalRecordId(m_nRunId, static_cast<std::uint64_t>(seq)));
        const int rc = sqlite3_step(held);
        sqlite3_reset(held);
        if (rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_OK;
}

void CJournalWriter::Cycle(std::vector<CJournal::PendingBlock>& blocks,
                           std::vector<CJournal::AckRequest>& acks,
                           std::vector<CJournal::NameRequest>& names, bool stopping) {
    for (CJournal::PendingBlock& block : blocks)
        m_Backlog.Append(std::move(block));
    blocks.clear(); // from here on: the blocks written out, emptied for reuse
    for (auto& a : acks)
        m_BacklogAcks.push_back(std::move(a));
    acks.clear();
    for (auto& n : names)
        m_BacklogNames.push_back(std::move(n));
    names.clear();
    if (m_Backlog.empty() && m_BacklogAcks.empty() && m_BacklogNames.empty())
        return;
    if (!m_pDb && NowMs() < m_nNextTryMs && !stopping) {
        CountBacklogAsFailed();
        return;
    }
    if (!m_pDb && !Open()) {
        // A damaged file moved aside: the new one is tried at once.
        if (m_nNextTryMs != 0 || !Open()) {
            CountBacklogAsFailed();
            return;
        }
    }
    std::uint64_t written = 0;
    std::vector<std::pair<std::int64_t, QList<qint64>>> changed;
    int rc = SQLITE_OK;
    do {
        const std::size_t n = std::min(m_Backlog.size(), kRecordsPerTransaction);
        rc = WriteChunk(0, n, n == m_Backlog.size(), changed);
        if (rc != SQLITE_OK)
            break;
        written += n;
        m_Journal.m_nWritten += n;
        m_Backlog.DropFront(n, blocks);
        m_nBacklogCounted = n >= m_nBacklogCounted ? 0 : m_nBacklogCounted - n;
        if (!m_Backlog.empty())
            TellLag(SteadyMs() - m_Backlog.OldestMs(), m_Backlog.size());
    } while (!m_Backlog.empty());

    if (m_Backlog.empty() && rc == SQLITE_OK) {
        m_BacklogAcks.clear();
        m_BacklogNames.clear();
    }
    if (written > 0) {
        m_Journal.Notify(
            [j = &m_Journal, written] { emit j->written(static_cast<qint64>(written)); });
    }
    for (auto& [timeMs, ids] : changed)
        m_Journal.Notify([j = &m_Journal, timeMs = timeMs, ids = std::move(ids)] {
            emit j->acknowledged(ids, timeMs);
        });
    if (rc != SQLITE_OK) {
        Failed(rc, "write");
        CountBacklogAsFailed();
        return;
    }
    if (m_Condition != Condition::Healthy && m_Condition != Condition::Replaced)
        SetCondition(Condition::Healthy, QString());
    FlushLossLog();
}

// One read of a single number (an aggregate); nothing when the table is empty or it fails.
std::optional<std::int64_t> CJournalWriter::ScalarOf(const char* sql, std::int64_t bound) {
    SqliteStatement statement = Prepare(m_pDb.get(), sql);
    if (!statement)
        return std::nullopt;
    if (sqlite3_bind_parameter_count(statement.get()) > 0)
        sqlite3_bind_int64(statement.get(), 1, bound);
    if (sqlite3_step(statement.get()) != SQLITE_ROW ||
        sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

// A pass removes what was older than keepDays when it began, a batch per call. A clock that
// reads later than the newest record plus keepDays has most likely jumped (a wrong date at a
// start): then the pass removes nothing, since by that clock every record would go.
bool CJournalWriter::RetentionStep() {
    if (m_Journal.m_Options.keepDays <= 0 || !m_pDb)
        return false;
    const std::int64_t now = NowMs();
    if (now < m_nNextRetentionMs)
        return false;
    const std::int64_t keepMs = m_Journal.m_Options.keepDays * kDayMs;
    if (!m_Retention.active) {
        const auto newest = ScalarOf("SELECT max(received) FROM events", 0);
        if (!newest) { // empty (or unreadable: the next write tells)
            m_nNextRetentionMs = now + kDayMs;
            return false;
        }
        if (now > *newest + keepMs) {
            qCWarning(lcJournal).noquote()
                << QStringLiteral("The clock reads %1, more than %2 days after the newest "
                                  "record of the journal (%3); no record is removed while it "
                                  "does.")
                       .arg(TimeText(now))
                       .arg(m_Journal.m_Options.keepDays)
                       .arg(TimeText(*newest));
            m_nNextRetentionMs = now + kDayMs;
            return false;
        }
        const std::int64_t cutoff = now - keepMs;
        const auto first = ScalarOf("SELECT min(received) FROM events WHERE received < ?", cutoff);
        if (!first) {
            m_nNextRetentionMs = now + kDayMs;
            return false;
        }
        m_Retention = {true, cutoff, *first,
                       ScalarOf("SELECT max(received) FROM events WHERE received < ?", cutoff)
                           .value_or(*first),
                       0};
    }
    sqlite3_stmt* purge = m_pPurge.get();
    sqlite3_bind_int64(purge, 1, m_Retention.cutoffMs);
    sqlite3_bind_int(purge, 2, kRetentionBatch);
    const int rc = sqlite3_step(purge);
    sqlite3_reset(purge);
    if (rc == SQLITE_DONE)
        m_Retention.removed += sqlite3_changes64(m_pDb.get());
    const bool more = rc == SQLITE_DONE && sqlite3_changes64(m_pDb.get()) >= kRetentionBatch;
    if (more)
        return true;
    // Locked or failing: the next write finds out and tells; retention waits for the retry.
    m_nNextRetentionMs =
        rc == SQLITE_DONE ? now + kDayMs : now + m_Journal.m_Options.retryIntervalMs;
    EndRetentionPass();
    return false;
}

void CJournalWriter::EndRetentionPass() {
    // Shown by default, as the other warnings: records going is what the operator must be able
    // to find out about afterwards.
    if (m_Retention.active && m_Retention.removed > 0)
        qCWarning(lcJournal).noquote()
            << QStringLiteral("Removed %1 records older than %2 days from the journal (received "
                              "%3 to %4).")
                   .arg(m_Retention.removed)
                   .arg(m_Journal.m_Options.keepDays)
                   .arg(TimeText(m_Retention.firstMs), TimeText(m_Retention.lastMs));
    m_Retention = {};
}

CJournal::CJournal(const QString& dbPath, QObject* parent) : CJournal(dbPath, Options{}, parent) {}

CJournal::CJournal(const QString& dbPath, const Options& options, QObject* parent)
    : QObject(parent), m_strPath(dbPath), m_Options(options),
      m_pWriter(std::make_unique<CJournalWriter>(*this)) {
    // SQLite's memory statistics take a global lock at every allocation; the
    // program never reads them. This only works before SQLite's first use in
    // the process and is otherwise refused without harm.
    static std::once_flag noMemoryStatistics;
    std::call_once(noMemoryStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    m_Thread = std::thread([this] { Run(); });
    JournalExitGuard::Add(this);
}

CJournal::~CJournal() {
    JournalExitGuard::Remove(this);
    {
        std::lock_guard lock(m_Mutex);
        m_bStop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
}

void CJournal::Notify(std::function<void()> emitter) {
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void CJournal::Append(ReportSpan reports) {
    // A huge page once reports pile up for the writer, a small block for a trickle, so that a
    // quiet program holds no more than it needs.
    constexpr std::size_t kSmallBlockRecords = 1024;
    constexpr std::size_t kSmallBlockBytes = 96 * 1024; // 1,300 to 9,000 records
    bool wake = false;
    const std::int64_t nowMs = SteadyMs();
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        for (const ReceivedReport& report : reports) {
            if (m_Incoming.empty() ||
                m_Incoming.back().bytes.capacity() - m_Incoming.back().bytes.size() <
                    kPackedMaxSize) {
                if (m_FreeBlocks.empty()) {
                    m_Incoming.emplace_back().bytes.reserve(
                        m_nIncoming >= kSmallBlockRecords ? kBlockBytes : kSmallBlockBytes);
                } else {
                    m_Incoming.push_back(std::move(m_FreeBlocks.back()));
                    m_FreeBlocks.pop_back();
                }
            }
            PendingBlock& block = m_Incoming.back();
            const PendingRecord record = MakePendingRecord(report);
            const std::size_t used = block.bytes.size();
            block.bytes.resize(used + kPackedMaxSize); // within capacity, left unwritten
            block.bytes.resize(
                used + PackPendingRecord(record, block.count == 0 ? kZeroRecord : block.first,
                                         block.bytes.data() + used));
            if (block.count == 0) {
                block.first = record;
                block.firstMs = nowMs;
            }
            block.lastMs = nowMs;
            ++block.count;
            ++m_nHandedOver;
            ++m_nIncoming;
        }
        wake = m_bWriterIdle;
        m_bWriterIdle = false;
    }
    m_nAppendedThisRun += static_cast<std::int64_t>(reports.size());
    if (wake)
        m_Wake.notify_one();
}

// Called under the lock before something is queued: the writer's deadline runs from the
// oldest of what waits.
void CJournal::NoteFirstWaiting() {
    if (m_nIncoming == 0 && m_IncomingAcks.empty() && m_IncomingNames.empty())
        m_FirstWaiting = std::chrono::steady_clock::now();
}

void CJournal::Acknowledge(const std::vector<std::uint64_t>& seqs, std::int64_t timeMs) {
    AckRequest request{true, std::vector<std::int64_t>(seqs.begin(), seqs.end()), timeMs};
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingAcks.push_back(std::move(request));
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

void CJournal::AcknowledgeIds(const std::vector<std::int64_t>& ids, std::int64_t timeMs) {
    AckRequest request{false, ids, timeMs};
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingAcks.push_back(std::move(request));
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

void CJournal::SetDvrName(quint32 peer, const QString& name) {
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingNames.push_back({peer, name});
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

void CJournal::RecordSilence(const JournalSilence& silence) {
    AckRequest request{false, {}, silence.toldMs};
    request.silenceAct = AckRequest::Silences::Told;
    request.silences.push_back(silence);
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingAcks.push_back(std::move(request));
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

void CJournal::AcknowledgeSilences(const std::vector<JournalSilence>& silences, std::int64_t timeMs,
                                   const QString& by, const QString& note) {
    if (silences.empty())
        return;
    AckRequest request{false, {}, timeMs};
    request.silenceAct = AckRequest::Silences::Acknowledged;
    request.silences = silences;
    request.by = by;
    request.note = note;
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingAcks.push_back(std::move(request));
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

void CJournal::MarkLaunchHeld(const std::vector<std::uint64_t>& seqs) {
    AckRequest request{true, std::vector<std::int64_t>(seqs.begin(), seqs.end()), 0};
    request.launchHeld = true;
    {
        std::lock_guard lock(m_Mutex);
        NoteFirstWaiting();
        m_IncomingAcks.push_back(std::move(request));
        m_bWriterIdle = false;
    }
    m_Wake.notify_one();
}

std::int64_t CJournal::UnacknowledgedCount() const {
    return std::max<std::int64_t>(0, m_nAppendedThisRun.load() - m_nAckedThisRun.load());
}

std::uint64_t CJournal::UnwritableCount() const {
    return m_bFailing.load() ? PendingCount() : 0;
}

std::uint64_t CJournal::PendingCount() const {
    std::lock_guard lock(m_Mutex);
    return m_nIncoming + m_nBacklog;
}

QString CJournal::Status() const {
    std::lock_guard lock(m_Mutex);
    return m_strStatus;
}

bool CJournal::WaitWritten(int timeoutMs) {
    std::unique_lock lock(m_Mutex);
    const std::uint64_t target = m_nHandedOver;
    const bool acks = !m_IncomingAcks.empty();
    const bool names = !m_IncomingNames.empty();
    m_bFlush = true;
    m_Wake.notify_one();
    const bool settled = m_Idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_nSettled >= target && !m_bWriterBusy && (!acks || m_IncomingAcks.empty()) &&
               (!names || m_IncomingNames.empty());
    });
    return settled && m_nBacklog == 0 && m_nIncoming == 0;
}

void CJournal::Run() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "kalvaro-journal"); // as top -H and a debugger show it
#endif
    std::vector<PendingBlock> blocks;
    std::vector<AckRequest> acks;
    std::vector<NameRequest> names;
    m_pWriter->Start();
    bool moreRetention = m_pWriter->RetentionStep();
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(m_Mutex);
            m_bWriterBusy = false;
            m_Idle.notify_all();
            // With nothing to write, to retry or to remove, the writer sleeps until a record
            // or an acknowledgement comes (an hour at most, for the daily removal): an idle
            // program does not wake. The first record then waits for its batch as usual.
            if (!moreRetention && m_nIncoming == 0 && m_IncomingAcks.empty() &&
                m_IncomingNames.empty() && m_nBacklog == 0 && !m_bStop && !m_bFlush) {
                m_bWriterIdle = true;
                m_Wake.wait_for(lock, std::chrono::hours(1),
                                [&] { return m_bStop || m_bFlush || !m_bWriterIdle; });
                m_bWriterIdle = false;
            }
            // What waits is written once the oldest of it has waited the interval, however
            // much it is: in a burst the writer stays out of the way of the window and the
            // intake, and takes the burst in one go afterwards. A writer that is behind finds
            // that time passed and goes on at once. A failed file is looked at again after
            // the interval.
            const auto interval = std::chrono::milliseconds(m_Options.commitIntervalMs);
            auto due = std::chrono::steady_clock::now() + interval;
            if (moreRetention)
                due = std::chrono::steady_clock::now();
            else if (m_nIncoming > 0 || !m_IncomingAcks.empty() || !m_IncomingNames.empty())
                due = m_FirstWaiting + interval;
            m_Wake.wait_until(lock, due, [&] { return m_bStop || m_bFlush; });
            stopping = m_bStop;
            m_bFlush = false;
            blocks.swap(m_Incoming);
            m_nIncoming = 0;
            acks.swap(m_IncomingAcks);
            names.swap(m_IncomingNames);
            m_bWriterBusy = true;
            m_nSettled = m_nHandedOver; // everything taken now is tried in this cycle
        }
        m_pWriter->Cycle(blocks, acks, names, stopping);
        if (stopping)
            m_pWriter->LoseBacklog();
        std::int64_t oldestMs = 0; // of what waits now, in the backlog or handed over since
        std::size_t waiting = 0;
        {
            std::lock_guard lock(m_Mutex);
            m_nBacklog = m_pWriter->Backlog();
            for (auto& block : blocks)
                if (m_FreeBlocks.size() < kFreeBlocksKept)
                    m_FreeBlocks.push_back(std::move(block));
            waiting = m_nBacklog + m_nIncoming;
            if (m_nBacklog > 0)
                oldestMs = m_pWriter->OldestMs();
            else if (!m_Incoming.empty())
                oldestMs = m_Incoming.front().firstMs;
        }
        blocks.clear();
        if (stopping)
            break;
        m_pWriter->TellLag(waiting > 0 ? SteadyMs() - oldestMs : 0, waiting);
        moreRetention = m_pWriter->RetentionStep();
    }
    m_pWriter->CheckpointAndClose();
    std::lock_guard lock(m_Mutex);
    m_bWriterBusy = false;
    m_Idle.notify_all();
}
