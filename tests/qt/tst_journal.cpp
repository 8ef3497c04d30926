// The journal against real SQLite files: what it stores, schema versions, a
// writer killed with SIGKILL, a full disk, a read-only, damaged or locked file,
// retention, acknowledgements and the CSV export (without a display).
#include "TestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalDb.h"
#include "journal/JournalExport.h"
#include "journal/JournalRecord.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

ReceivedReport Received(std::uint64_t seq, qint64 receivedMs, const ReportFields& fields = {}) {
    const ReportBytes wire = BuildReport(fields);
    ReceivedReport r;
    std::memcpy(r.report.header.bytes.data(), wire.data(), kHeaderSize);
    std::memcpy(r.report.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize);
    r.seq = seq;
    r.receivedMs = receivedMs;
    r.peerAddress = {10, 20, 30, static_cast<std::uint8_t>(seq % 200)};
    r.peerPort = static_cast<std::uint16_t>(50000 + seq);
    return r;
}

// A plain connection of the test's own to look into the file.
struct Db {
    // Read-only by default, so a look into the file cannot change its records. Tests that prepare
    // a file or hold a lock pass SQLITE_OPEN_READWRITE, and SQLITE_OPEN_CREATE where no file
    // exists yet.
    explicit Db(const QString& path, int flags = SQLITE_OPEN_READONLY) {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
        // Without a busy timeout a query that meets the journal's lock would fail at once with
        // SQLITE_BUSY; now SQLite tries again for up to 2 s.
        sqlite3_busy_timeout(db, 2000);
    }
    // sqlite3_close_v2 also takes a handle with statements still open. That happens here when a
    // failing QCOMPARE returns from a test between prepare and finalize.
    ~Db() { sqlite3_close_v2(db); }
    // First column of the first row. A statement that does not compile, such as one on a missing
    // table, and a result without rows both give -1, which no count(*) can return, so a failed
    // query cannot pass for an empty table. An SQL NULL reads as 0.
    qint64 Scalar(const char* sql) const {
        sqlite3_stmt* s = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return value;
    }
    // Like Scalar, for text, with an empty array for a failed query or no row. The text is copied
    // into value before sqlite3_finalize, which ends the life of SQLite's pointer.
    QByteArray Text(const char* sql) const {
        sqlite3_stmt* s = nullptr;
        QByteArray value;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return value;
    }
    // Runs all statements of a semicolon-separated string, stopping at the first error and
    // returning its code. A BEGIN given here stays open on this connection after the call, which
    // is how the lock tests keep the journal out until their COMMIT.
    int Exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3* db = nullptr;
};

// A file that cannot be opened gives an empty array, never a 32-byte digest, so comparing with a
// hash taken earlier also fails when the file has gone.
QByteArray FileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A missing file and an empty one look the same here, so tests that care about existence ask
// QFile::exists.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The writer has to be a process of its own for the tests that kill it or limit its file size,
// which would otherwise hit the test program. Its folder comes from the environment; with the
// variable unset the path becomes /journal_writer.
QString Helper() {
    return qEnvironmentVariable("KALVARO_TEST_HELPERS") + QStringLiteral("/journal_writer");
}

// Retries every 100 ms, so a test sees the journal recover well inside the 5 s that the QTRY
// macros wait by default. keepDays 0 turns removal by age off, which tests with very old receive
// times depend on.
CJournal::Options FastRetry() {
    CJournal::Options options;
    options.retryIntervalMs = 100;
    options.keepDays = 0;
    return options;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot of the
// same name. Most tests keep a CJournal in an inner block, so that it has ended before the file is
// examined; the next CJournal on the same path is a new run. Append only hands a report over, so a
// test calls WaitWritten before counting rows, and uses the QTRY macros for signals and counters
// that change while the writer works.
class TestJournal : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before every test and every data row. Assigning the new directory deletes
    // the previous one with its files, so nothing passes from test to test. The database itself is
    // not created: whether it exists at the start is part of what the tests vary.
    void init() {
        m_pDir = std::make_unique<QTemporaryDir>();
        m_strPath = m_pDir->filePath(QStringLiteral("kalvaro.db"));
    }

    // Writes three reports that differ only in number, time and sender, then reads the rows back
    // over a separate connection and checks each column, and finally searches every file in the
    // folder for the password.
    void storesEachReportWithItsPeerAndWithoutThePassword() {
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        ReportFields fields;
        fields.userName = "nightguard";
        fields.password = "s3cret-pass-word";
        fields.code = 0x07030002;
        fields.param1 = 2;
        {
            CJournal journal(m_strPath);
            for (std::uint64_t seq = 1; seq <= 3; ++seq)
                journal.Append(Received(seq, t0 + static_cast<qint64>(seq), fields));
            QVERIFY(journal.WaitWritten(5000));
            QCOMPARE(journal.WrittenCount(), 3u);
            QCOMPARE(journal.FailedCount(), 0u);
            // The first journal on a new file is run 1. The ids expected below are built on that.
            QCOMPARE(journal.RunId(), 1);
        }
        Db db(m_strPath);
        QCOMPARE(db.Scalar("SELECT count(*) FROM events"), 3);
        QCOMPARE(db.Scalar("SELECT count(*) FROM runs"), 1);
        QCOMPARE(db.Scalar("PRAGMA user_version"), kJournalSchemaVersion);
        sqlite3_stmt* s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(
                     db.db, "SELECT id, received, peer, port, report, ack FROM events ORDER BY id",
                     -1, &s, nullptr),
                 SQLITE_OK);
        const ReportBytes wire = BuildReport(fields);
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            QCOMPARE(sqlite3_step(s), SQLITE_ROW);
            // The id holds the run in its upper 32 bits and the number within the run in the lower
            // 32: run 1, number 3 is 4294967296 + 3 = 4294967299. Ordering by id therefore orders
            // by run, then by number.
            QCOMPARE(sqlite3_column_int64(s, 0), JournalRecordId(1, seq));
            QCOMPARE(sqlite3_column_int64(s, 1), t0 + static_cast<qint64>(seq));
            QCOMPARE(sqlite3_column_int64(s, 2),
                     (10LL << 24) | (20 << 16) | (30 << 8) | qint64(seq));
            QCOMPARE(sqlite3_column_int64(s, 3), 50000 + qint64(seq));
            // NULL, not 0, marks a record that nobody has acknowledged; the queries on "ack IS
            // NULL" rely on the difference.
            QCOMPARE(sqlite3_column_type(s, 5), SQLITE_NULL);
            // The blob belongs to the statement and is valid only until the next step, so it is
            // loaded within the same turn of the loop.
            const EventReport back =
                LoadReport(static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 4)),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, 4)));
            QCOMPARE(back.header.UserName(), std::string("nightguard"));
            // The password is blanked before storing, so the header cannot be compared byte for
            // byte with what was sent. Only the record part behind it must be identical.
            QCOMPARE(back.header.Password(), std::string());
            QVERIFY(std::memcmp(back.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize) ==
                    0);
        }
        sqlite3_finalize(s);
        // Not in the file, nor in its write-ahead log.
        for (const QString& file : QDir(m_pDir->path()).entryList(QDir::Files))
            QVERIFY2(!ReadAll(m_pDir->filePath(file)).contains("s3cret-pass-word"),
                     qPrintable(file));
    }

    // "existing" puts an empty file in place first; "recordsBefore" lets an earlier run write that
    // many records. The last row uses both, so its earlier journal starts from the empty file too.
    void opensEveryVersionItKnows_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("recordsBefore");
        QTest::newRow("a new file is created") << false << 0;
        QTest::newRow("an empty file of version 0 gets the schema") << true << 0;
        QTest::newRow("a file of the current version keeps its records") << true << 4;
    }
    void opensEveryVersionItKnows() {
        QFETCH(bool, existing);
        QFETCH(int, recordsBefore);
        if (existing) {
            // Opening for writing creates a file of zero bytes, which SQLite takes as an empty
            // database with user_version 0. It is closed at the end of this block, before a
            // journal opens it.
            QFile empty(m_strPath);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (recordsBefore > 0) {
            CJournal earlier(m_strPath);
            for (int i = 1; i <= recordsBefore; ++i)
                earlier.Append(Received(static_cast<std::uint64_t>(i), now));
            QVERIFY(earlier.WaitWritten(5000));
        }
        {
            CJournal journal(m_strPath);
            // Number 1 was already used by the earlier run in the last row. The run in the upper
            // half of the id keeps the two records apart, so the count below is 4 + 1 = 5.
            journal.Append(Received(1, now));
            QVERIFY(journal.WaitWritten(5000));
            QVERIFY(journal.Status().isEmpty());
            QCOMPARE(journal.RunId(), recordsBefore > 0 ? 2 : 1);
        }
        Db db(m_strPath);
        QCOMPARE(db.Scalar("PRAGMA user_version"), kJournalSchemaVersion);
        QCOMPARE(db.Scalar("SELECT count(*) FROM events"), recordsBefore + 1);
        // Write-ahead logging is a property kept in the file, so another connection sees the mode
        // after the journal has closed.
        QCOMPARE(db.Text("PRAGMA journal_mode"), QByteArray("wal"));
    }

    // A journal of the first version, written before the mark, keeps its records, gets the mark
    // and the columns of the current version.
    void upgradesAFileOfTheFirstVersion() {
        // As the first release wrote it: two records of run 1, the second acknowledged.
        {
            Db db(m_strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            const ReportBytes wire = BuildReport(ReportFields{});
            // The old schema is written out literally, so it stays as it was when the current one
            // changes. It has version 1 and no application_id, and its events table lacks ack_by,
            // ack_note and launch.
            QCOMPARE(db.Exec("CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT "
                             "NULL);"
                             "CREATE TABLE events(id INTEGER PRIMARY KEY, received INTEGER NOT "
                             "NULL, peer INTEGER NOT NULL, port INTEGER NOT NULL, report BLOB NOT "
                             "NULL, ack INTEGER);"
                             "CREATE INDEX events_received ON events(received);"
                             "PRAGMA user_version = 1;"
                             "INSERT INTO runs VALUES(1, 1000);"),
                     SQLITE_OK);
            for (int seq = 1; seq <= 2; ++seq) {
                sqlite3_stmt* s = nullptr;
                // The three parameters are id, report and ack; 5, 1 and 2 are fixed values for
                // received, peer and port. A receive time of 5 ms after 1970 is older than any
                // limit in days, so the journal below must run with FastRetry, which removes
                // nothing.
                QCOMPARE(sqlite3_prepare_v2(db.db, "INSERT INTO events VALUES(?, 5, 1, 2, ?, ?)",
                                            -1, &s, nullptr),
                         SQLITE_OK);
                sqlite3_bind_int64(s, 1, JournalRecordId(1, static_cast<std::uint64_t>(seq)));
                sqlite3_bind_blob(s, 2, wire.data(), static_cast<int>(wire.size()),
                                  SQLITE_TRANSIENT);
                // A parameter left unbound is stored as NULL, so record 1 stays unacknowledged
                // while record 2 carries the time 777.
                if (seq == 2)
                    sqlite3_bind_int64(s, 3, 777);
                QCOMPARE(sqlite3_step(s), SQLITE_DONE);
                sqlite3_finalize(s);
            }
        }
        {
            CJournal journal(m_strPath, FastRetry());
            QSignalSpy replaced(&journal, &CJournal::fileReplaced);
            journal.Append(Received(1, QDateTime::currentMSecsSinceEpoch()));
            QVERIFY(journal.WaitWritten(5000));
            QVERIFY(journal.Status().isEmpty());
            QCOMPARE(journal.RunId(), 2);
            // The file has no mark, yet its version and tables are the journal's, so it is
            // upgraded in place. The unmarked files in refusesADatabaseOfAnotherProgram are moved
            // aside instead.
            QCOMPARE(replaced.count(), 0);
        }
        Db db(m_strPath);
        QCOMPARE(db.Scalar("PRAGMA user_version"), kJournalSchemaVersion);
        QCOMPARE(db.Scalar("PRAGMA application_id"), kJournalApplicationId);
        QCOMPARE(db.Scalar("SELECT count(*) FROM events"), 3);
        // Unacknowledged are record 1 of the old run and the one just appended; the
        // acknowledgement of the third record survives with its time.
        QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE ack IS NULL"), 2);
        const QByteArray ackOfSecond =
            "SELECT ack FROM events WHERE id = " + QByteArray::number(JournalRecordId(1, 2));
        QCOMPARE(db.Scalar(ackOfSecond.constData()), 777);
        // The upgrade adds these columns without inventing values for records written before they
        // existed.
        QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE ack_by IS NOT NULL OR ack_note IS "
                           "NOT NULL OR launch IS NOT NULL"),
                 0);
        QCOMPARE(db.Scalar("SELECT count(*) FROM dvr_names"), 0);
        QCOMPARE(db.Scalar("SELECT count(*) FROM silences"), 0);
    }

    // A file that bears the journal's mark but a version it does not know must be neither written
    // nor moved aside: its records are still good for a newer program. Reports are counted as
    // failed and the reason is told.
    void leavesAFileOfANewerVersionAlone() {
        {
            Db db(m_strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // The mark decides this case. The same version 99 without application_id counts as
            // another program's file and is moved, see refusesADatabaseOfAnotherProgram.
            const QByteArray sql = "CREATE TABLE later(x); PRAGMA user_version = 99;"
                                   "PRAGMA application_id = " +
                                   QByteArray::number(kJournalApplicationId);
            QCOMPARE(db.Exec(sql.constData()), SQLITE_OK);
        }
        const QByteArray before = FileHash(m_strPath);
        {
            CJournal journal(m_strPath, FastRetry());
            QSignalSpy status(&journal, &CJournal::statusChanged);
            for (std::uint64_t seq = 1; seq <= 5; ++seq)
                journal.Append(Received(seq, QDateTime::currentMSecsSinceEpoch()));
            QTRY_COMPARE(status.count(), 1);
            QVERIFY2(status[0][0].toString().contains(QLatin1String("newer")),
                     qPrintable(status[0][0].toString()));
            QTRY_COMPARE(journal.FailedCount(), 5u);
            // Waiting 1 s spans about ten retries of 100 ms. None may succeed, and none may repeat
            // the message.
            QVERIFY(!journal.WaitWritten(1000));
            QCOMPARE(status.count(), 1); // told once, not at every retry
        }
        QCOMPARE(FileHash(m_strPath), before);
        // Switching to write-ahead logging or starting a write would leave this file behind, so
        // its absence shows that the refusal comes before either.
        QVERIFY(!QFile::exists(m_strPath + QStringLiteral("-wal")));
    }

    // Lets a separate process write and print each number it hands over with the time, kills it,
    // and compares its output with the file. The promise under test: whatever was handed over more
    // than 1 s before the kill is stored.
    void keepsEverythingOlderThanASecondWhenKilled() {
        QProcess writer;
        writer.start(Helper(), {m_strPath, QStringLiteral("--every-ms"), QStringLiteral("2")});
        QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 2500)
            QTest::qWait(50);
        // Taken before the kill, so it can only be early. Taken afterwards, the limit would move
        // later and demand records that were handed over less than 1 s before the writer died.
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished(5000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        std::uint64_t mustHave = 0, handed = 0;
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            // Skips other output, the empty piece after the last line break and a last line that
            // the kill cut short of its three parts.
            if (parts.size() != 3 || parts[0] != "handed")
                continue;
            handed = parts[1].toULongLong();
            // Numbers rise from line to line, so this ends as the highest number older than the
            // limit, while handed ends as the highest of all.
            if (parts[2].toLongLong() < killedAt - 1000)
                mustHave = handed;
        }
        // Guards against a vacuous pass: with a writer that barely ran, the comparison below would
        // hold for almost no records.
        QVERIFY2(mustHave > 1000, qPrintable(QString::number(mustHave)));
        Db db(m_strPath);
        // Numbers start at 1, so finding exactly mustHave rows with a number up to mustHave means
        // that none is missing in between. With mustHave 1200 and record 700 lost, the count would
        // be 1199.
        const QByteArray sql = "SELECT count(*) FROM events WHERE (id & 4294967295) <= " +
                               QByteArray::number(mustHave);
        QCOMPARE(db.Scalar(sql.constData()), qint64(mustHave));
        qInfo("handed %llu, %llu of them more than 1 s before the kill, %lld in the file",
              static_cast<unsigned long long>(handed), static_cast<unsigned long long>(mustHave),
              db.Scalar("SELECT count(*) FROM events"));
    }

    // The helper limits its own file size to stand in for a full disk, then lifts the limit while
    // it is still handing over. Its output, read after it ends, shows the order of the events.
    void fullDiskKeepsTheCallerGoingAndWritesLater() {
        QProcess writer;
        // 160 kB of file: the write-ahead log fills it after a few hundred records.
        writer.start(Helper(), {m_strPath, QStringLiteral("--count"), QStringLiteral("4000"),
                                QStringLiteral("--every-ms"), QStringLiteral("2"),
                                QStringLiteral("--fsize-limit"), QStringLiteral("163840"),
                                QStringLiteral("--lift-after-ms"), QStringLiteral("1500")});
        QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
        int fullAt = -1, healthyAt = -1, handedWhileFull = 0;
        QByteArray done;
        // Reads the output as three phases. The first status line marks the failure, the next
        // status line with no text after it the recovery, and "handed" lines between the two are
        // counted. For "handed", "status ...full", "handed", "handed", "status " that gives fullAt
        // 1, healthyAt 4 and handedWhileFull 2.
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("status ") && fullAt < 0)
                fullAt = i;
            else if (lines[i] == "status " && fullAt >= 0 && healthyAt < 0)
                healthyAt = i;
            else if (lines[i].startsWith("handed ") && fullAt >= 0 && healthyAt < 0)
                ++handedWhileFull;
            else if (lines[i].startsWith("done "))
                done = lines[i];
        }
        QVERIFY2(fullAt >= 0 && lines[fullAt].contains("full"),
                 lines.join('\n').left(2000).constData());
        QVERIFY2(healthyAt > fullAt, done.constData());
        // Hand-overs between the two status lines show that the caller went on while nothing could
        // be written.
        QVERIFY2(handedWhileFull > 10, qPrintable(QString::number(handedWhileFull)));
        // "Failed" counts records whose writing failed at least once, even if it succeeded later.
        // So 4000 written together with a failed count above 0 is the expected end: the full disk
        // was met, and nothing was lost over it.
        QVERIFY2(done.startsWith("done written 4000 failed ") &&
                     done.endsWith("dropped 0 pending 0") && !done.contains(" failed 0 "),
                 done.constData());
        QCOMPARE(Db(m_strPath).Scalar("SELECT count(*) FROM events"), 4000);
    }

    void readOnlyFileIsReportedAndWrittenWhenWritable() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            CJournal journal(m_strPath);
            journal.Append(Received(1, now));
            QVERIFY(journal.WaitWritten(5000));
        }
        // The permissions alone do not stop root, who may write regardless. For root the file is
        // also made immutable, which works only where chattr and the file system support it.
        QFile::setPermissions(m_strPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const bool immutable =
            ::geteuid() == 0 &&
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_strPath}) == 0;
        // Undoes both steps in this order, because the permissions of an immutable file cannot be
        // changed. It is called while the journal is running, to let its next retry succeed.
        const auto writable = [this, immutable] {
            if (immutable)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_strPath});
            QFile::setPermissions(m_strPath, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ReadGroup | QFile::ReadOther);
        };
        QFile probe(m_strPath);
        // Tries whether the protection really holds; opening for read and write changes no
        // content. If it does not hold, the test has nothing to show and is skipped after
        // restoring the file.
        if (probe.open(QIODevice::ReadWrite)) {
            writable();
            QSKIP("this user may write a read-only file and cannot make it immutable");
        }
        {
            CJournal journal(m_strPath, FastRetry());
            QSignalSpy status(&journal, &CJournal::statusChanged);
            for (std::uint64_t seq = 1; seq <= 10; ++seq)
                journal.Append(Received(seq, now));
            // One message for the whole time the file is read-only, however many retries fail. The
            // second, with an empty text, tells that writing works again.
            QTRY_COMPARE(status.count(), 1);
            QVERIFY2(status[0][0].toString().contains(QLatin1String("read-only")),
                     qPrintable(status[0][0].toString()));
            QTRY_COMPARE(journal.FailedCount(), 10u);
            writable();
            QTRY_COMPARE(status.count(), 2);
            QCOMPARE(status[1][0].toString(), QString());
            QVERIFY(journal.WaitWritten(5000));
        }
        // One record from the first run and the ten that waited in memory.
        QCOMPARE(Db(m_strPath).Scalar("SELECT count(*) FROM events"), 11);
    }

    void damagedFileIsMovedAsideAndANewOneStarted() {
        QByteArray garbage(64 * 1024, '\0');
        // A repeatable pattern starting with the bytes 13 and 151, which is not the start of an
        // SQLite file. The largest product, 65535 * 7919, is below 519 million and fits an int.
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
        {
            QFile f(m_strPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        {
            CJournal journal(m_strPath, FastRetry());
            QSignalSpy replaced(&journal, &CJournal::fileReplaced);
            for (std::uint64_t seq = 1; seq <= 5; ++seq)
                journal.Append(Received(seq, QDateTime::currentMSecsSinceEpoch()));
            QTRY_COMPARE(replaced.count(), 1);
            QVERIFY(journal.WaitWritten(5000));
            // Unlike a full or locked disk, this message stays after writing works again, because
            // the old records are now in another file.
            QVERIFY(journal.Status().contains(QLatin1String("moved")));
            const QString movedTo = replaced[0][0].toString();
            // The name tells why a file was moved: "corrupt" for one that cannot be read as a
            // database, "foreign" for a sound database that is not the journal's.
            QVERIFY2(QFileInfo(movedTo).fileName().startsWith(QLatin1String("kalvaro.db.corrupt-")),
                     qPrintable(movedTo));
            QCOMPARE(ReadAll(movedTo), garbage);
        }
        QCOMPARE(Db(m_strPath).Scalar("SELECT count(*) FROM events"), 5);
    }

    void refusesADatabaseOfAnotherProgram_data() {
        QTest::addColumn<QByteArray>("sql");
        // A plain database with neither a mark nor a version; the tables alone show that it is not
        // the journal's.
        QTest::newRow("tables of its own") << QByteArray("CREATE TABLE contacts(name, phone);"
                                                         "INSERT INTO contacts VALUES('a', '1');");
        // Here the tables have the journal's names and its first version number, so only the
        // application_id of 7 gives the file away.
        QTest::newRow("another program's mark on tables like the journal's")
            << QByteArray("CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL);"
                          "CREATE TABLE events(id INTEGER PRIMARY KEY, received, peer, port, "
                          "report, ack); PRAGMA user_version = 1; PRAGMA application_id = 7;");
        // An unmarked file of version 1 could be a journal of the first release, which
        // upgradesAFileOfTheFirstVersion keeps. The missing runs table and the different columns
        // of events rule that out.
        QTest::newRow("the journal's version with other tables")
            << QByteArray("CREATE TABLE events(id INTEGER PRIMARY KEY, text);"
                          "PRAGMA user_version = 1;");
        QTest::newRow("an unmarked newer version")
            << QByteArray("CREATE TABLE later(x); PRAGMA user_version = 99;");
    }
    // Each of these files must be moved aside unchanged, with the reports going to a fresh journal
    // at the original path, so that none of the five is lost over it.
    void refusesADatabaseOfAnotherProgram() {
        QFETCH(QByteArray, sql);
        {
            Db db(m_strPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            QCOMPARE(db.Exec(sql.constData()), SQLITE_OK);
        }
        const QByteArray before = FileHash(m_strPath);
        QString movedTo;
        {
            CJournal journal(m_strPath, FastRetry());
            QSignalSpy replaced(&journal, &CJournal::fileReplaced);
            for (std::uint64_t seq = 1; seq <= 5; ++seq)
                journal.Append(Received(seq, QDateTime::currentMSecsSinceEpoch()));
            QVERIFY(journal.WaitWritten(5000));
            QTRY_COMPARE(replaced.count(), 1);
            movedTo = replaced[0][0].toString();
            QVERIFY2(journal.Status().contains(QLatin1String("not a Kalvaro journal")),
                     qPrintable(journal.Status()));
            QVERIFY2(QFileInfo(movedTo).fileName().startsWith(QLatin1String("kalvaro.db.foreign-")),
                     qPrintable(movedTo));
        }
        // The other program's file as it was; the journal a new one of its own.
        QCOMPARE(FileHash(movedTo), before);
        Db db(m_strPath);
        QCOMPARE(db.Scalar("PRAGMA application_id"), kJournalApplicationId);
        QCOMPARE(db.Scalar("SELECT count(*) FROM events"), 5);
        // Checks that the new file was started empty and not built from the one that was moved.
        QCOMPARE(
            db.Scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('contacts', 'later')"), 0);
    }

    // A real file system that fills: every event that never reaches the file is counted, told
    // with its numbers and logged with them, while it happens and when the journal ends.
    void aFullDiskTellsOfEveryEventItLoses() {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system for the journal needs root");
        const QString mountPoint = m_pDir->filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=256k") !=
            0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs at %1: %2")
                                 .arg(mountPoint, QString::fromLocal8Bit(std::strerror(errno)))));
        // Unmounts on every way out, a failed check included, so that the temporary directory can
        // be deleted. MNT_DETACH works even while a file there is still open. The guard is
        // declared after mountPoint, which it uses by reference, and therefore runs before that
        // string is destroyed.
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });
        const QString path = QDir(mountPoint).filePath(QStringLiteral("kalvaro.db"));
        // Far more reports than a 256 kB file system can take, with at most 3,000 allowed to wait
        // in memory. Once the disk is full, each further report pushes out the oldest waiting one.
        constexpr std::uint64_t kHanded = 20'000, kBound = 3'000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        constexpr std::uint64_t kFirst = 300; // stored before the disk is full
        // Must exist before the journal and outlive it, since the last losses are logged only
        // while the journal ends.
        LogCapture log;
        std::uint64_t written = 0, dropped = 0;
        QList<QList<QVariant>> losses;
        {
            CJournal::Options options = FastRetry();
            options.maxBacklog = kBound;
            CJournal journal(path, options);
            QSignalSpy lost(&journal, &CJournal::lost);
            for (std::uint64_t seq = 1; seq <= kFirst; ++seq)
                journal.Append(Received(seq, now));
            QVERIFY(journal.WaitWritten(5000));
            for (std::uint64_t seq = kFirst + 1; seq <= kHanded; ++seq) {
                journal.Append(Received(seq, now));
                if (seq % 1000 == 0)
                    QTest::qWait(20); // a stream, not one burst
            }
            QTRY_VERIFY_WITH_TIMEOUT(journal.Status().contains(QLatin1String("full")), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(journal.PendingCount(), kBound, 10000);
            // Each report is written, waiting or dropped, so the three counts add up to what was
            // handed over. With 400 written, 20000 - 3000 - 400 = 16600 are dropped. Both sides
            // are read again at each try.
            QTRY_COMPARE(journal.DroppedCount(), kHanded - kBound - journal.WrittenCount());
            QVERIFY(journal.UnwritableCount() == kBound);
            // The losses are told from the writer's thread through the event loop: wait until
            // every one counted so far has been told.
            const auto toldSoFar = [&lost] {
                std::uint64_t sum = 0;
                for (const QList<QVariant>& loss : lost)
                    sum += loss[0].toULongLong();
                return sum;
            };
            QTRY_COMPARE(toldSoFar(), journal.DroppedCount());
            written = journal.WrittenCount();
            dropped = journal.DroppedCount();
            QVERIFY2(written >= kFirst && dropped > 0, qPrintable(QString::number(written)));
            // Copied out because the spy ends with this block, while the ranges are checked after
            // the journal has ended.
            losses = QList<QList<QVariant>>(lost.begin(), lost.end());
        } // ends with kBound waiting for the full disk: those are lost too
        // What was told while it ran: the numbers after the written ones, in order, and each
        // counted once.
        std::uint64_t next = written + 1, told = 0;
        // Each range has to start right after the one before. With 400 written the first starts at
        // 401, and a gap or an overlap between two signals fails here.
        for (const QList<QVariant>& loss : losses) {
            QCOMPARE(loss[1].toULongLong(), next);
            next = loss[2].toULongLong() + 1;
            told += loss[0].toULongLong();
        }
        QCOMPARE(told, dropped);
        // Number 17000 is the last one pushed out of memory while the journal ran; 17001 to 20000
        // were still waiting.
        QCOMPARE(next, kHanded - kBound + 1);
        // The log names every lost number: those beyond the memory while it ran, and the ones
        // still waiting at the end.
        const QStringList lines =
            log.Matching("kalvaro.journal", QStringLiteral("will never be written"));
        std::uint64_t logged = 0;
        next = written + 1;
        for (const QString& line : lines) {
            // Takes count, first and last number from the text of the log line, so a change of its
            // wording has to be made here too.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^(\\d+) events \\(No\\. (\\d+) to (\\d+)\\)"))
                    .match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QCOMPARE(m.captured(2).toULongLong(), next);
            next = m.captured(3).toULongLong() + 1;
            logged += m.captured(1).toULongLong();
        }
        // The log goes further than the signals copied above: it also covers the 3,000 that were
        // still waiting at the end, so its ranges run on to number 20000.
        QCOMPARE(logged, kHanded - written);
        QCOMPARE(next, kHanded + 1);
        // Read before the guard unmounts the file system. The counter agrees with the rows really
        // in the file, so no event is counted both as written and as lost.
        QCOMPARE(Db(path).Scalar("SELECT count(*) FROM events"), qint64(written));
    }

    void lockedFileNeverBlocksTheCaller() {
        // Several of the journal's blocks of waiting reports (tens of thousands each), so that
        // what is given up ends inside a block, and the rest is written across blocks in more
        // than one transaction (50,000 records each).
        constexpr std::uint64_t kHanded = 130'000, kBound = 120'000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            CJournal journal(m_strPath);
            journal.Append(Received(1, now));
            QVERIFY(journal.WaitWritten(5000));
        }
        // Held by pointer so that the lock can be given back in the middle of the test, while the
        // journal is still retrying.
        auto other = std::make_unique<Db>(m_strPath, SQLITE_OPEN_READWRITE);
        // An open exclusive transaction keeps every other connection from writing until the COMMIT
        // below.
        QCOMPARE(other->Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        {
            CJournal::Options options = FastRetry();
            options.maxBacklog = kBound;
            CJournal journal(m_strPath, options);
            QSignalSpy status(&journal, &CJournal::statusChanged);
            for (std::uint64_t seq = 1; seq <= kHanded; ++seq)
                journal.Append(Received(seq, now));
            QTRY_COMPARE(status.count(), 1);
            QVERIFY2(status[0][0].toString().contains(QLatin1String("locked")),
                     qPrintable(status[0][0].toString()));
            // The oldest beyond the memory bound are given up and counted.
            QTRY_COMPARE(journal.DroppedCount(), kHanded - kBound);
            // All 130,000 count as failed, including the 120,000 that are written later; only the
            // 10,000 given up are lost.
            QCOMPARE(journal.FailedCount(), kHanded);
            QTRY_COMPARE(journal.PendingCount(), kBound);
            QCOMPARE(other->Exec("COMMIT"), SQLITE_OK);
            other.reset();
            QTRY_COMPARE(status.count(), 2);
            QCOMPARE(status[1][0].toString(), QString());
            QVERIFY(journal.WaitWritten(10000));
            // The counter covers this journal object alone. The file holds one row more, from the
            // first run.
            QCOMPARE(journal.WrittenCount(), kBound);
        }
        Db db(m_strPath);
        QCOMPARE(db.Scalar("SELECT count(*) FROM events"), qint64(kBound) + 1);
        // The newest of the second run, each with its own port (50000 + number, wrapped).
        QCOMPARE(db.Scalar("SELECT min(id & 4294967295) FROM events WHERE id >> 32 = 2"),
                 qint64(kHanded - kBound) + 1);
        QCOMPARE(db.Scalar("SELECT max(id & 4294967295) FROM events WHERE id >> 32 = 2"),
                 qint64(kHanded));
        // The port ties each row to its number: 130000 must have 180000 % 65536 = 48928. A report
        // stored under a neighbour's number, as a slip at the border of a block would cause, shows
        // up here.
        QCOMPARE(db.Scalar("SELECT count(*) FROM events WHERE id >> 32 = 2 AND "
                           "port != (50000 + (id & 4294967295)) % 65536"),
                 0);
    }

    // While the oldest record waits more than a second the journal says so, again as the lag
    // grows by a second, and once it has caught up.
    void tellsHowFarBehindItIs() {
        {
            CJournal journal(m_strPath);
            journal.Append(Received(1, QDateTime::currentMSecsSinceEpoch()));
            QVERIFY(journal.WaitWritten(5000));
        }
        auto other = std::make_unique<Db>(m_strPath, SQLITE_OPEN_READWRITE);
        QCOMPARE(other->Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        CJournal journal(m_strPath, FastRetry());
        QSignalSpy behind(&journal, &CJournal::behind);
        // Started before the first Append, so its reading is never less than the wait of the
        // oldest record. That makes the comparison with the reported lag hold on a slow machine
        // too.
        QElapsedTimer waited;
        waited.start();
        for (std::uint64_t seq = 1; seq <= 50; ++seq)
            journal.Append(Received(seq, QDateTime::currentMSecsSinceEpoch()));
        QTRY_COMPARE_WITH_TIMEOUT(behind.count(), 2, 10000);
        // Told past a second and again a whole second later, never before the time it tells.
        QVERIFY(behind[0][0].toLongLong() > 1000);
        // Whole seconds are compared: a first message at 1100 ms and a second at 2050 ms give 1
        // and 2.
        QVERIFY(behind[1][0].toLongLong() / 1000 > behind[0][0].toLongLong() / 1000);
        QVERIFY(waited.elapsed() >= behind[1][0].toLongLong());
        // The second argument is the number of records waiting, here all 50, as the lock lets none
        // through.
        QCOMPARE(behind[1][1].toLongLong(), 50);
        QCOMPARE(other->Exec("COMMIT"), SQLITE_OK);
        other.reset();
        // More messages may come before the lock is released, so the last one is looked at and not
        // a fixed index. A lag of 0 is the message that the journal has caught up.
        QTRY_VERIFY_WITH_TIMEOUT(behind.last()[0].toLongLong() == 0, 10000);
        QCOMPARE(behind.last()[1].toLongLong(), 0);
        QCOMPARE(journal.PendingCount(), 0u);
    }

    // A first journal that removes nothing stores three ages of records; a second one with a limit
    // of 90 days then clears the old ones on its own, with no report appended to set it off.
    void removesRecordsOlderThanItsDays() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 24LL * 3600 * 1000;
        {
            CJournal journal(m_strPath, FastRetry()); // keeps everything
            std::uint64_t seq = 0;
            // One millisecond apart, so the oldest and the newest of them differ by 24,999 ms. The
            // log line checked at the end names these two times.
            for (int i = 0; i < 25'000; ++i) // more than two removal batches
                journal.Append(Received(++seq, now - 100 * day + i));
            // One day inside the limit of 90: these have to stay and become the oldest in the
            // file.
            for (int i = 0; i < 5; ++i)
                journal.Append(Received(++seq, now - 89 * day));
            // Besides staying themselves, these make the newest record a current one. Without any
            // record inside the limit, the rule tested in
            // removesNothingWhileTheClockIsPastTheNewestRecord would stop the removal.
            for (int i = 0; i < 10; ++i)
                journal.Append(Received(++seq, now));
            QVERIFY(journal.WaitWritten(10000));
        }
        LogCapture log;
        CJournal::Options options;
        options.keepDays = 90;
        CJournal journal(m_strPath, options);
        // Removal runs beside the test, so a new connection counts again at each try until 5 + 10
        // records are left.
        QTRY_COMPARE(Db(m_strPath).Scalar("SELECT count(*) FROM events"), 15);
        QCOMPARE(Db(m_strPath).Scalar("SELECT min(received) FROM events"), now - 89 * day);
        // One line for the pass: how many, and the times of the first and the last removed.
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        QTRY_COMPARE(
            log.Matching("kalvaro.journal", QStringLiteral("Removed")),
            QStringList{QStringLiteral("Removed 25000 records older than 90 days from the "
                                       "journal (received %1 to %2).")
                            .arg(QDateTime::fromMSecsSinceEpoch(now - 100 * day).toString(format),
                                 QDateTime::fromMSecsSinceEpoch(now - 100 * day + 24'999)
                                     .toString(format))});
    }

    // A clock later than the newest record plus the days kept (a wrong date at a start) would
    // have every record go: then none goes, and the log says why.
    void removesNothingWhileTheClockIsPastTheNewestRecord() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 24LL * 3600 * 1000;
        {
            CJournal journal(m_strPath, FastRetry());
            // One second apart from 400 days ago, so all of them lie within about three hours and
            // even the newest is far beyond 90 days.
            for (std::uint64_t seq = 1; seq <= 10'003; ++seq)
                journal.Append(Received(seq, now - 400 * day + static_cast<qint64>(seq) * 1000));
            QVERIFY(journal.WaitWritten(10000));
        }
        LogCapture log;
        {
            CJournal::Options options;
            options.keepDays = 90;
            CJournal journal(m_strPath, options);
            QTRY_COMPARE(
                log.Matching("kalvaro.journal", QStringLiteral("no record is removed")).size(), 1);
            journal.Append(Received(1, now - 300 * day)); // still past: nothing changes
            QVERIFY(journal.WaitWritten(5000));
        }
        // The 10,003 old records and the one appended at 300 days, which is itself past the limit.
        QCOMPARE(Db(m_strPath).Scalar("SELECT count(*) FROM events"), 10'004);
        QVERIFY(log.Matching("kalvaro.journal", QStringLiteral("Removed")).isEmpty());
    }

    // Acknowledges first by the numbers of the current run, then by full ids, and checks the
    // signals, the counter and the stored times.
    void acknowledgesByNumberAndById() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        CJournal journal(m_strPath);
        QSignalSpy acknowledged(&journal, &CJournal::acknowledged);
        for (std::uint64_t seq = 1; seq <= 5; ++seq)
            journal.Append(Received(seq, now));
        // Right after the hand-over, without waiting for the file: records count as unacknowledged
        // from the moment they are appended.
        QCOMPARE(journal.UnacknowledgedCount(), 5);
        // Given while the reports may still be waiting to be written, so the journal has to apply
        // it after them.
        journal.Acknowledge({2, 4}, now + 1000);
        QVERIFY(journal.WaitWritten(5000));
        QTRY_COMPARE(acknowledged.count(), 1);
        const std::int64_t run = journal.RunId();
        QCOMPARE(acknowledged[0][0].value<QList<qint64>>(),
                 (QList<qint64>{JournalRecordId(run, 2), JournalRecordId(run, 4)}));
        QCOMPARE(acknowledged[0][1].toLongLong(), now + 1000);
        // Once acknowledged stays acknowledged at its first time.
        journal.AcknowledgeIds({JournalRecordId(run, 4), JournalRecordId(run, 5)}, now + 2000);
        QVERIFY(journal.WaitWritten(5000));
        QTRY_COMPARE(acknowledged.count(), 2);
        // Record 4 was acknowledged before, so the signal names only record 5, the one that really
        // changed.
        QCOMPARE(acknowledged[1][0].value<QList<qint64>>(), QList<qint64>{JournalRecordId(run, 5)});
        QCOMPARE(journal.UnacknowledgedCount(), 2);
        Db db(m_strPath);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db.db, "SELECT id & 4294967295, ack FROM events ORDER BY id", -1, &s,
                           nullptr);
        QList<qint64> acks;
        // Turns each row into its distance from now, with 0 for NULL. Record 4 has to show 1000
        // and not 2000, because the second call must not replace its first time.
        while (sqlite3_step(s) == SQLITE_ROW)
            acks << (sqlite3_column_type(s, 1) == SQLITE_NULL ? 0
                                                              : sqlite3_column_int64(s, 1) - now);
        sqlite3_finalize(s);
        QCOMPARE(acks, (QList<qint64>{0, 1000, 0, 1000, 2000}));
    }

    void keepsDvrNamesAcrossRuns() {
        using Names = QHash<quint32, QString>;
        const quint32 gate = 0x0A000001, yard = 0x0A000002, spare = 0x0A000003;
        // Letters outside ASCII, a comma and quotes in one name: it has to come back exactly as
        // set.
        const QString gateName = QString::fromUtf8("Gate \xeb\xb6\x81\xeb\xac\xb8, \"north\"");
        std::int64_t firstRun = -1;
        {
            CJournal journal(m_strPath);
            QSignalSpy loaded(&journal, &CJournal::dvrNamesLoaded);
            // The signal comes even when there are no names yet, so a listener can tell "none"
            // from "not loaded".
            QTRY_COMPARE(loaded.count(), 1);
            QVERIFY(loaded[0][0].value<Names>().isEmpty());
            journal.SetDvrName(gate, gateName);
            journal.SetDvrName(yard, QStringLiteral("Yard"));
            journal.SetDvrName(spare, QStringLiteral("Spare"));
            journal.SetDvrName(yard, QStringLiteral("Yard East")); // renamed
            journal.SetDvrName(spare, QString());                  // the name taken away
            QVERIFY(journal.WaitWritten(5000));
            firstRun = journal.RunId();
            // In the file while the journal still runs: History and the export read it there.
            Db db(m_strPath);
            // An empty name deletes the row and a second name replaces the first, so three
            // addresses and five calls leave two rows.
            QCOMPARE(db.Scalar("SELECT count(*) FROM dvr_names"), 2);
            QCOMPARE(db.Text("SELECT name FROM dvr_names WHERE peer = 167772162"),
                     QByteArray("Yard East"));
            QCOMPARE(
                QString::fromUtf8(db.Text("SELECT name FROM dvr_names WHERE peer = 167772161")),
                gateName);
            QVERIFY(loaded.count() == 1); // read once, not again after a write
        }
        CJournal journal(m_strPath);
        QSignalSpy loaded(&journal, &CJournal::dvrNamesLoaded);
        QTRY_COMPARE(loaded.count(), 1);
        const auto names = loaded[0][0].value<QHash<quint32, QString>>();
        // The new run gets the last name of each address; the one whose name was taken away is
        // missing altogether.
        QCOMPARE(names,
                 (QHash<quint32, QString>{{gate, gateName}, {yard, QStringLiteral("Yard East")}}));
        QVERIFY(journal.RunId() > firstRun);
    }

    void exportsRfc4180Csv_data() {
        QTest::addColumn<int>("sinceDay"); // days before today, -1: none
        QTest::addColumn<int>("untilDay");
        QTest::addColumn<QList<int>>("seqs");
        QTest::newRow("everything, oldest first") << -1 << -1 << QList<int>{1, 2, 3, 4};
        QTest::newRow("since a day takes that day from midnight on")
            << 1 << -1 << QList<int>{2, 3, 4};
        QTest::newRow("until a day takes all of that day") << -1 << 1 << QList<int>{1, 2, 3};
        QTest::newRow("since and until the same day") << 1 << 1 << QList<int>{2, 3};
        QTest::newRow("a range without records gives the header alone") << 5 << 4 << QList<int>{};
    }
    void exportsRfc4180Csv() {
        QFETCH(int, sinceDay);
        QFETCH(int, untilDay);
        QFETCH(QList<int>, seqs);
        const QDate today = QDate::currentDate();
        const QDate yesterday = today.addDays(-1);
        // Chosen around the day borders: yesterday's first and last millisecond, with the day
        // before on one side and today's first moment on the other. A limit that is off by a
        // millisecond changes which rows are exported. startOfDay also fits days on which the
        // clocks skip midnight.
        const qint64 times[] = {
            QDateTime(today.addDays(-2), QTime(12, 0)).toMSecsSinceEpoch(),
            yesterday.startOfDay().toMSecsSinceEpoch(),
            QDateTime(yesterday, QTime(23, 59, 59, 999)).toMSecsSinceEpoch(),
            today.startOfDay().toMSecsSinceEpoch(),
        };
        ReportFields fields[4];
        // The user names try the quoting: a comma with quotes here, a line break in the next, and
        // letters outside ASCII, which need no quotes, in the third.
        fields[0].userName = "Kim, \"Jr\"";
        fields[0].code = 0x07030002;
        fields[0].param1 = 2;
        fields[1].userName = "two\r\nlines";
        fields[2].userName =
            "\xea\xb2\xbd\xeb\xb9\x84 caf\xc3\xa9"; // UTF-8, as this system's 8-bit texts
        fields[2].code = 0x08050001;
        fields[3].dvrAddress = {192, 168, 7, 9};
        fields[3].dvrPort = 9000;
        {
            CJournal journal(m_strPath);
            for (int i = 0; i < 4; ++i)
                journal.Append(Received(static_cast<std::uint64_t>(i + 1), times[i], fields[i]));
            // Record 2 alone is acknowledged, 61 s after it was received, so one line has its
            // acknowledgement columns filled and the others have them empty.
            journal.Acknowledge({2}, times[1] + 61'000);
            QVERIFY(journal.WaitWritten(5000));
        }
        const QString csv = m_pDir->filePath(QStringLiteral("out.csv"));
        QString error;
        QVERIFY2(ExportJournalCsv(
                     m_strPath, csv,
                     sinceDay < 0 ? std::nullopt : std::optional(today.addDays(-sinceDay)),
                     untilDay < 0 ? std::nullopt : std::optional(today.addDays(-untilDay)), &error),
                 qPrintable(error));
        const auto local = [](qint64 ms) {
            return QDateTime::fromMSecsSinceEpoch(ms)
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .toUtf8();
        };
        const auto iso = [](qint64 ms) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
            // Qt::ISODate writes no offset for a plain local time. Converting to a fixed offset
            // makes it appear, which keeps the time unambiguous in the hour that repeats in
            // autumn.
            return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toUtf8();
        };
        // After the first eleven columns: severity, DVR name, reference, who and note (none
        // here), the DVR's time in UTC and the local times with their offset.
        const auto handling = [&](const char* severity, int seq, qint64 received,
                                  qint64 acknowledged) {
            // Begins with the comma that closes the Acknowledged column, so a line without an
            // acknowledgement leaves that column empty. The reference is run and number, as in
            // 1-3; a time of 0 stands for none. Every record ends with CRLF.
            return QByteArray(",") + severity + ",,1-" + QByteArray::number(seq) +
                   ",,,1970-01-01T00:00:00Z," + iso(received) + "," +
                   (acknowledged ? iso(acknowledged) : QByteArray()) + "\r\n";
        };
        // Written out by hand and not built with the exporter's code. A field with a comma, a
        // quote or a line break is put in quotes with inner quotes doubled, and a param1 of 2
        // shows as "3 CH" because channels count from 0.
        const QByteArray lines[] = {
            "1,Motion Event,1970/01/01 00:00:00,3 CH,127.0.0.1,8080,\"Kim, \"\"Jr\"\"\",," +
                local(times[0]) + ",10.20.30.1:50001," + handling("alarm", 1, times[0], 0),
            "2,Power On,1970/01/01 00:00:00,[Local] "
            "Administrator,127.0.0.1,8080,\"two\r\nlines\",," +
                local(times[1]) + ",10.20.30.2:50002," + local(times[1] + 61'000) +
                handling("info", 2, times[1], times[1] + 61'000),
            "3,Network Login,1970/01/01 00:00:00,[Network],127.0.0.1,8080,\xea\xb2\xbd\xeb\xb9\x84 "
            "caf\xc3\xa9,," +
                local(times[2]) + ",10.20.30.3:50003," + handling("info", 3, times[2], 0),
            "4,Power On,1970/01/01 00:00:00,[Local] Administrator,192.168.7.9,9000,admin,," +
                local(times[3]) + ",10.20.30.4:50004," + handling("info", 4, times[3], 0),
        };
        QByteArray expected =
            "No.,Event Name,Time,Information,IP Address,Port,User Name,DVR Model,Received,"
            "Sender,Acknowledged,Severity,DVR Name,Ref,Acknowledged by,Note,Time (UTC),"
            "Received (ISO 8601),Acknowledged (ISO 8601)\r\n";
        // The numbers start at 1, the array at 0. With no numbers the header line alone is
        // expected.
        for (const int seq : seqs)
            expected += lines[seq - 1];
        QCOMPARE(ReadAll(csv), expected);
    }

    // The export's local times, looked up once per quarter of an hour, against a lookup for
    // each time: across changes of the clocks by an hour and by half an hour, in zones a
    // quarter or half an hour off the hour, forwards, backwards and jumping between days.
    // POSIX zone rules need no time zone files on the machine.
    void localTimesMatchALookupForEachTime_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("change");   // in UTC
        QTest::addColumn<QList<int>>("offsets"); // the zone's, in seconds
        // POSIX rules count the offset west of Greenwich, so CET-1 is one hour ahead of UTC.
        // M3.5.0 is the last Sunday of March, where 02:00 local time is 01:00 UTC.
        QTest::newRow("an hour forward in spring")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QDateTime({2026, 3, 29}, {1, 0}, Qt::UTC)
            << QList<int>{3600, 7200};
        QTest::newRow("an hour back in autumn")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
            << QDateTime({2026, 10, 25}, {1, 0}, Qt::UTC) << QList<int>{3600, 7200};
        QTest::newRow("half an hour, ten and a half hours ahead")
            << QByteArray("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0")
            << QDateTime({2026, 10, 3}, {15, 30}, Qt::UTC) << QList<int>{37800, 39600};
        QTest::newRow("an hour, three and a half hours behind")
            << QByteArray("NST3:30NDT,M3.2.0,M11.1.0") << QDateTime({2026, 11, 1}, {4, 30}, Qt::UTC)
            << QList<int>{-12600, -9000};
        // This change falls inside a quarter of an hour, so that quarter has two offsets: one
        // looked up at its start is wrong from minute 7 on.
        QTest::newRow("a change at 7 minutes past the hour")
            << QByteArray("CET-1CEST,M3.5.0/2:07,M10.5.0/3:07")
            << QDateTime({2026, 3, 29}, {1, 7}, Qt::UTC) << QList<int>{3600, 7200};
        QTest::newRow("no change, five hours and three quarters ahead")
            << QByteArray("<+0545>-5:45") << QDateTime({2026, 6, 1}, {0, 0}, Qt::UTC)
            << QList<int>{20700};
    }
    void localTimesMatchALookupForEachTime() {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, change);
        QFETCH(QList<int>, offsets);
        const QByteArray savedZone = qgetenv("TZ");
        // Puts the zone back on every way out, since the variable holds for the whole process and
        // later tests would run in the wrong zone. An unset variable is null and is unset again,
        // not set to an empty text. tzset makes the C library take the change.
        const auto restore = qScopeGuard([&] {
            savedZone.isNull() ? qunsetenv("TZ") : qputenv("TZ", savedZone);
            tzset();
        });
        qputenv("TZ", zone);
        tzset();
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
        const qint64 at = change.toMSecsSinceEpoch();
        // Every 7 minutes 13.5 s from 3 hours before the change to 3 hours after, its
        // milliseconds on either side, then the same backwards, then days apart and back.
        QList<qint64> times;
        // The step does not divide a quarter of an hour (900,000 ms), so the samples fall at
        // shifting places within the quarters.
        for (qint64 ms = at - 3 * 3600'000; ms <= at + 3 * 3600'000; ms += 433'500)
            times << ms;
        // The last two are the final millisecond of the quarter that starts at the change and the
        // first of the next.
        times << at - 1 << at << at + 1 << at + 899'999 << at + 900'000;
        for (qsizetype i = times.size() - 1; i >= 0; --i)
            times << times[i];
        // Jumps of 40 days test that a remembered quarter is not used for another day. -1 and 0
        // lie on either side of the epoch, where dividing a negative time has to round down and
        // not towards zero.
        times << at - 86400'000LL * 40 << at + 5 << at + 86400'000LL * 40 << at - 5 << -1 << 0;
        // One object for all times: what it remembers from one is still there at the next, which
        // is what the test is about.
        CLocalTimeTexts texts;
        QSet<int> seen;
        for (const qint64 ms : times) {
            seen.insert(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc());
            QCOMPARE(texts.Text(ms, format), LocalTimeText(ms, format));
        }
        // The zone was taken, and the times cross its change.
        QList<int> seenSorted = seen.values();
        std::sort(seenSorted.begin(), seenSorted.end());
        // Without this check a zone rule the system ignored would pass unnoticed, as both ways
        // would then agree on the wrong zone. Sorting is needed because a QSet has no order.
        QCOMPARE(seenSorted, offsets);
    }

    // An export over the journal or SQLite's files beside it would destroy it: refused, by
    // every spelling of the path, and the journal stays whole.
    void exportNeverOverwritesTheJournal_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the journal") << "kalvaro.db" << true;
        QTest::newRow("its write-ahead log") << "kalvaro.db-wal" << true;
        QTest::newRow("its shared memory") << "kalvaro.db-shm" << true;
        QTest::newRow("through a dot folder") << "./sub/../kalvaro.db" << true;
        QTest::newRow("through a link") << "link.db" << true;
        // Starts with the journal's name but is none of its files, so it has to be allowed. This
        // keeps the refusal from being a mere comparison of beginnings.
        QTest::newRow("a file beside it") << "kalvaro.db.csv" << false;
    }
    void exportNeverOverwritesTheJournal() {
        QFETCH(QString, target);
        QFETCH(bool, refused);
        // The folder has to exist for the path "./sub/../kalvaro.db" to lead anywhere.
        QVERIFY(QDir(m_pDir->path()).mkdir(QStringLiteral("sub")));
        {
            CJournal journal(m_strPath, FastRetry());
            journal.Append(Received(1, QDateTime::currentMSecsSinceEpoch()));
            QVERIFY(journal.WaitWritten(5000));
        }
        QVERIFY(QFile::link(m_strPath, m_pDir->filePath(QStringLiteral("link.db"))));
        const QByteArray before = ReadAll(m_strPath);
        const QString out = m_pDir->filePath(target);

        QString error;
        // The function is tried first, then the program, each followed by a comparison of the
        // journal's bytes with those from before.
        QCOMPARE(ExportJournalCsv(m_strPath, out, std::nullopt, std::nullopt, &error), !refused);
        QCOMPARE(ReadAll(m_strPath), before);
        if (refused)
            QVERIFY2(error.contains(QStringLiteral("journal itself")), qPrintable(error));

        // The command line says so and ends with 2, without touching the journal.
        QProcess kalvaro;
        // The program is found one folder above the helpers. It gets the folder of the journal,
        // not its path, and so has to recognise the target as its own file.
        kalvaro.start(
            qEnvironmentVariable("KALVARO_TEST_HELPERS") + QStringLiteral("/../kalvaro"),
            {QStringLiteral("--workdir"), m_pDir->path(), QStringLiteral("--export-csv"), out});
        QVERIFY(kalvaro.waitForFinished(10000));
        QCOMPARE(kalvaro.exitCode(), refused ? 2 : 0);
        QCOMPARE(ReadAll(m_strPath), before);
        if (refused)
            QVERIFY(kalvaro.readAllStandardError().contains("journal itself"));
    }

    // The message must name the path that was looked for, and a failed export leaves no output
    // file that could be taken for an empty journal.
    void exportOfAMissingJournalFailsInWords() {
        QString error;
        const QString csv = m_pDir->filePath(QStringLiteral("out.csv"));
        QVERIFY(!ExportJournalCsv(m_strPath, csv, std::nullopt, std::nullopt, &error));
        QVERIFY2(error.contains(m_strPath), qPrintable(error));
        QVERIFY(!QFile::exists(csv));
    }

private:
    // Owns the folder of the current test; replacing it in init deletes the old one from the disk.
    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strPath;
};

// Runs the tests under a QCoreApplication: signals from the writer's thread get the event loop
// they need, and no display is required.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
