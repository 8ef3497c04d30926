// The History on a large journal: the time from a search to its first page shown, for each
// filter, the count, and the longest the window's event loop was held meanwhile (the gap
// between two ticks of a 10 ms timer on the GUI thread).
//
//   history_bench [--records N] [--keep FILE]
//
// The journal is written by direct inserts of realistic reports (200 DVRs, the event mix of a
// site with motion detection, a few failures, 2,000 records left open), its indexes made after
// the load; --keep reuses (or keeps) the file between runs.
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

struct Mix {
    std::uint32_t code;
    int weight; // per 100,000
};
// Motion and sensors most of the time, logins and set-up, now and then a failure.
constexpr Mix kMix[] = {
    {0x07030002, 52'000}, // Motion Event
    {0x07030003, 12'000}, // Sensor Event
    {0x08050001, 9'000},  // Network Login
    {0x08050002, 9'000},  // Network Logout
    {0x0b050004, 6'000},  // Network Live
    {0x0b050005, 3'000},  // Network Playback
    {0x01010015, 2'500},  // Recording Setup Change
    {0x08050009, 1'500},  // Network Login Failed
    {0x07030005, 2'000},  // REC Start
    {0x07030006, 2'000},  // REC Stop
    {0x01010001, 450},    // Power On
    {0x0704000c, 300},    // Video Disconnect
    {0x07040003, 200},    // Signal Loss
    {0x07040004, 30},     // HDD Full
    {0x07040005, 20},     // Fan Failed
};

bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

qint64 Scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    qint64 v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
}

// Fills the journal at path (made by CJournal, schema current) with n records of run 1.
bool Fill(const QString& path, qint64 n) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    if (Scalar(db, "SELECT count(*) FROM events") >= n) {
        // Of an earlier version of this benchmark.
        Exec(db, "DROP INDEX IF EXISTS events_dvr; DROP INDEX IF EXISTS events_open_received;"
                 "DROP INDEX IF EXISTS events_code");
        sqlite3_close(db);
        return true;
    }
    QElapsedTimer t;
    t.start();
    // The indexes are made after the load: sorting once is much faster than 10 M inserts each.
    Exec(db, "PRAGMA synchronous=OFF; DELETE FROM events;"
             "DROP INDEX IF EXISTS events_received; DROP INDEX IF EXISTS events_open;"
             "DROP INDEX IF EXISTS events_dvr; DROP INDEX IF EXISTS events_code;"
             "DROP INDEX IF EXISTS events_open_received; BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO events(id, received, peer, port, report, ack) VALUES(?,?,?,?,?,?)", -1,
        &insert, nullptr);
    std::mt19937 random(7);
    std::vector<std::uint32_t> codes;
    for (const Mix& m : kMix)
        codes.insert(codes.end(), static_cast<std::size_t>(m.weight), m.code);
    const char* const users[] = {"admin", "guard1", "guard2", "guard3", "night"};
    // Ninety days of records, the newest a minute ago.
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch() - 60'000;
    const qint64 spanMs = 90LL * 86'400'000;
    for (qint64 i = 0; i < n; ++i) {
        EventReport r;
        auto& h = r.header.bytes;
        std::memcpy(h.data(), "QARN", 4);
        h[11] = 24;
        const std::uint32_t dvr = random() % 200;
        h[14] = 10, h[15] = 0, h[16] = static_cast<std::uint8_t>(dvr / 50),
        h[17] = static_cast<std::uint8_t>(dvr % 50 + 1);
        h[18] = 0x1F, h[19] = 0x90;
        const char* user = users[random() % 5];
        std::memcpy(&h[REPORT_HEADER::kUserNameOffset], user, std::strlen(user));
        const std::uint32_t code = codes[random() % codes.size()];
        auto& rec = r.record.bytes;
        rec[0] = static_cast<std::uint8_t>(code >> 24),
        rec[1] = static_cast<std::uint8_t>(code >> 16);
        rec[2] = static_cast<std::uint8_t>(code >> 8), rec[3] = static_cast<std::uint8_t>(code);
        const qint64 received = endMs - spanMs + spanMs * i / n;
        const auto seconds = static_cast<std::uint32_t>(received / 1000);
        // System events carry their time most significant byte first, the others least.
        const bool system = (code >> 16 & 0xFF) == 1;
        for (int b = 0; b < 4; ++b)
            rec[static_cast<std::size_t>(4 + b)] =
                static_cast<std::uint8_t>(seconds >> (system ? 24 - 8 * b : 8 * b));
        rec[11] = static_cast<std::uint8_t>(random() % 16); // the channel
        const StoredReport stored = StoreReport(r);
        sqlite3_bind_int64(insert, 1, JournalRecordId(1, static_cast<std::uint64_t>(i + 1)));
        sqlite3_bind_int64(insert, 2, received);
        sqlite3_bind_int64(insert, 3, AddressValue({10, 0, h[16], h[17]}));
        sqlite3_bind_int(insert, 4, 40000 + static_cast<int>(dvr));
        sqlite3_bind_blob(insert, 5, stored.bytes.data(), static_cast<int>(stored.length),
                          SQLITE_STATIC);
        // All but the last 2,000 were acknowledged a minute after they came.
        if (i < n - 2000)
            sqlite3_bind_int64(insert, 6, received + 60'000);
        else
            sqlite3_bind_null(insert, 6);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (i % 500'000 == 499'999)
            Exec(db, "COMMIT; BEGIN");
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    std::printf("filled %lld records in %.1f s; indexing...\n", static_cast<long long>(n),
                t.elapsed() / 1000.0);
    std::fflush(stdout);
    const bool ok = Exec(db, "CREATE INDEX events_received ON events(received);"
                             "CREATE INDEX events_open ON events(id) WHERE ack IS NULL;"
                             "PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("journal ready in %.1f s, %.0f MB\n", t.elapsed() / 1000.0,
                QFileInfo(path).size() / 1e6);
    sqlite3_close(db);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qint64 records = 10'000'000;
    QString keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records"))
            records = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("kalvaro.db")) : keep;
    {
        CJournal::Options options;
        options.keepDays = 0;
        CJournal made(path, options); // the file and its schema
        made.WaitWritten(10'000);
    }
    if (!Fill(path, records))
        return 1;

    CJournal::Options options;
    options.keepDays = 0; // the records are old; none goes
    CJournal journal(path, options);
    CHistoryView view(journal);
    view.resize(1400, 800);
    view.show();
    CHistoryModel& model = view.Model();

    // The longest gap between two ticks of a 10 ms timer on the window's thread.
    QElapsedTimer tick;
    qint64 longestGapMs = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, tick.restart()); });
    const auto settle = [&model] {
        while (model.Busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    };
    settle();

    struct Case {
        const char* name;
        CHistoryFilter filter;
    };
    std::vector<Case> cases;
    cases.push_back({"none", {}});
    CHistoryFilter f;
    f.address = QStringLiteral("10.0.3.7");
    cases.push_back({"address 10.0.3.7 (1 DVR of 200)", f});
    f = {};
    f.address = QStringLiteral("10.0.2");
    cases.push_back({"address part 10.0.2", f});
    f = {};
    f.eventName = QStringLiteral("Fan");
    cases.push_back({"event name Fan (0.02 %)", f});
    f = {};
    f.eventName = QStringLiteral("motion");
    cases.push_back({"event name motion (52 %)", f});
    f = {};
    f.text = QStringLiteral("guard3");
    cases.push_back({"any text guard3 (20 %)", f});
    f = {};
    f.text = QStringLiteral("Login Failed");
    cases.push_back({"any text Login Failed (1.5 %)", f});
    f = {};
    f.text = QStringLiteral("Fan Failed");
    cases.push_back({"any text Fan Failed (0.02 %)", f});
    f = {};
    f.openOnly = true;
    cases.push_back({"open only (2,000)", f});
    f = {};
    f.severity = Severity::Critical;
    cases.push_back({"severity critical", f});
    f = {};
    f.severity = Severity::Alarm;
    cases.push_back({"severity alarm", f});
    f = {};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    f.fromMs = now - 30LL * 86'400'000;
    f.toMs = f.fromMs.value() + 3'600'000;
    cases.push_back({"time range (1 hour, a month ago)", f});

    std::printf("records=%lld\n", static_cast<long long>(records));
    std::printf(
        "| filter | first page | goal | count | records | longest event-loop gap | goal |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    bool met = true;
    for (const Case& c : cases) {
        bool shown = false;
        const QMetaObject::Connection connection =
            QObject::connect(&model, &CHistoryModel::searched, [&shown] { shown = true; });
        longestGapMs = 0;
        tick.start();
        timer.start();
        QElapsedTimer t;
        t.start();
        model.Search(c.filter);
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double pageMs = t.nsecsElapsed() / 1e6;
        settle();
        const double countMs = t.nsecsElapsed() / 1e6;
        timer.stop();
        QObject::disconnect(connection);
        met = met && pageMs <= 200 && longestGapMs <= 50;
        std::printf("| %s | %.1f ms | ≤ 200 ms | %.0f ms | %lld | %lld ms | ≤ 50 ms |\n", c.name,
                    pageMs, countMs, static_cast<long long>(model.MatchCount()),
                    static_cast<long long>(longestGapMs));
        std::fflush(stdout);
    }
    // Orders other than by receipt: the first page, over every record.
    for (const int column : {kHistAddress, kHistNo, kHistEventName}) {
        bool shown = false;
        const QMetaObject::Connection connection =
            QObject::connect(&model, &CHistoryModel::searched, [&shown] { shown = true; });
        model.Search({});
        settle();
        shown = false;
        longestGapMs = 0;
        tick.start();
        timer.start();
        QElapsedTimer t;
        t.start();
        model.sort(column, Qt::AscendingOrder);
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double pageMs = t.nsecsElapsed() / 1e6;
        settle();
        timer.stop();
        QObject::disconnect(connection);
        std::printf(
            "| sorted by %s | %.1f ms | - | | | %lld ms | ≤ 50 ms |\n",
            qPrintable(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()),
            pageMs, static_cast<long long>(longestGapMs));
        std::fflush(stdout);
        model.sort(kHistReceived, Qt::DescendingOrder);
    }
    std::printf("all filter goals met: %s\n", met ? "yes" : "no");
    return 0;
}
