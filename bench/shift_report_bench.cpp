// Shift report benchmark: a journal of REPORTS records (default 5,000,000) over 90 days,
// written straight into SQLite as the journal stores them (64 DVRs, motion most of the time,
// video losses, power-ons and log-ins among them; nine in ten acknowledged with who and a
// note, one in a hundred with its launch held back; names for half the DVRs, a silence a day),
// then the shift report of the last 12 hours and of the whole journal, each timed from opening
// the journal to the PDF written. Goal: ≤ 2 s.
//
//   shift_report_bench [REPORTS] [FOLDER]      (a temporary folder by default)
//
// Prints "shift_report: span=... events=... read_ms=... pdf_ms=... total_ms=... goal_ms=2000".
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "journal/ShiftReport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Kept in 64 bits because the spans built from it need them: 90 days are 7,776,000,000 ms, beyond
// a 32-bit integer.
constexpr std::int64_t kDayMs = 86'400'000;

// Accepts the success codes of both kinds of call used here: SQLITE_OK from sqlite3_exec and
// SQLITE_DONE from stepping an INSERT. The message is read at once, before another call on the
// connection replaces it.
bool Check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// The journal of count records ending now; false when it cannot be written.
bool BuildJournal(const QString& path, std::int64_t count, std::int64_t endMs) {
    { CJournal journal(path); } // the schema, as the program makes it
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // One transaction holds all the inserts up to the COMMIT below, and nothing waits for the
    // disk. A commit per record would make building millions of them far slower.
    sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events(id, received, peer, port, report, ack, ack_by, ack_note,"
                       " launch) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    // The fixed seed gives the same sequence of draws in each build, so journals of equal count
    // differ only in their times.
    std::mt19937 random(37);
    // Repetition sets the weights: the first code fills four of the ten places and so comes up in
    // about 40% of the records.
    const std::uint32_t codes[] = {0x07030002, 0x07030002, 0x07030002, 0x07030002, 0x07030003,
                                   0x0704000c, 0x07040003, 0x01010001, 0x01010020, 0x08050009};
    const char* operators[] = {"kim", "lee", "park"};
    const char* notes[] = {"", "Checked on camera", "Technician on site", "False alarm: animal"};
    const std::int64_t startMs = endMs - 90 * kDayMs;
    // Whole milliseconds, rounded down; count must not be zero. For 5,000,000 records 1555.2
    // becomes 1555, so the last record lies about 17 minutes before endMs.
    const std::int64_t stepMs = 90 * kDayMs / count;
    EventReport report;
    auto& h = report.header.bytes;
    std::memcpy(h.data(), "QARN", 4);
    h[11] = 24;
    h[18] = 0x1F, h[19] = 0x90;
    std::memcpy(&h[REPORT_HEADER::kUserNameOffset], "admin", 5);
    bool ok = true;
    for (std::int64_t i = 0; i < count && ok; ++i) {
        const std::uint32_t dvr = random() % 64;
        const std::uint32_t code = codes[random() % std::size(codes)];
        // These four bytes spell the same address as the peer column bound below: dvr 5 gives 10,
        // 1, 0, 6 here and 0x0A010006 there.
        h[14] = 10, h[15] = 1, h[16] = 0, h[17] = static_cast<std::uint8_t>(dvr + 1);
        auto& r = report.record.bytes;
        // The code goes in with its highest byte first, so 0x07030002 becomes 07 03 00 02. The
        // time below goes in the other way round, lowest byte first.
        r[0] = code >> 24, r[1] = code >> 16 & 0xFF, r[2] = code >> 8 & 0xFF, r[3] = code & 0xFF;
        const std::int64_t receivedMs = startMs + i * stepMs;
        const std::uint32_t t = static_cast<std::uint32_t>(receivedMs / 1000);
        r[4] = t & 0xFF, r[5] = t >> 8 & 0xFF, r[6] = t >> 16 & 0xFF, r[7] = t >> 24;
        r[11] = static_cast<std::uint8_t>(random() % 16);
        const StoredReport stored = StoreReport(report);
        // Records are split into runs of 500,000, with the sequence starting again at 1: i =
        // 499,999 is run 1, number 500,000, and i = 500,000 is run 2, number 1.
        const std::int64_t run = 1 + i / 500'000;
        sqlite3_bind_int64(insert, 1,
                           JournalRecordId(run, static_cast<std::uint64_t>(i % 500'000 + 1)));
        sqlite3_bind_int64(insert, 2, receivedMs);
        sqlite3_bind_int64(insert, 3, 0x0A010001 + dvr);
        sqlite3_bind_int(insert, 4, 40000 + static_cast<int>(dvr));
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying. This holds because
        // stored lives until the step in the same pass, and the next pass binds anew before
        // stepping.
        sqlite3_bind_blob(insert, 5, stored.bytes.data(), static_cast<int>(stored.length),
                          SQLITE_STATIC);
        if (random() % 10 != 0) {
            // Acknowledged between 30 s and just under 10.5 minutes after it was received.
            sqlite3_bind_int64(insert, 6, receivedMs + 30'000 + random() % 600'000);
            sqlite3_bind_text(insert, 7, operators[random() % 3], -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 8, notes[random() % 4], -1, SQLITE_STATIC);
        } else {
            // sqlite3_reset keeps the bound values, so the NULLs must be set explicitly; otherwise
            // this row would repeat the acknowledgement of an earlier one.
            sqlite3_bind_null(insert, 6);
            sqlite3_bind_null(insert, 7);
            sqlite3_bind_null(insert, 8);
        }
        random() % 100 == 0 ? sqlite3_bind_int(insert, 9, 1) : sqlite3_bind_null(insert, 9);
        ok = Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has a
    // prepared statement.
    sqlite3_finalize(insert);
    // Steps of two name 32 of the 64 DVRs, with the same address number as in the peer column: the
    // first is 'Camera site 1', the last 'Camera site 63'.
    for (int dvr = 0; dvr < 64 && ok; dvr += 2) {
        const QByteArray sql = QStringLiteral("INSERT INTO dvr_names VALUES(%1, 'Camera site %2')")
                                   .arg(0x0A010001 + dvr)
                                   .arg(dvr + 1)
                                   .toUtf8();
        ok = Check(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), db, "names");
    }
    for (int day = 0; day < 90 && ok; ++day) {
        // Told one hour into each day, with the last report ten minutes earlier and the
        // acknowledgement fifteen minutes later. Day 64 starts again at the first DVR.
        const std::int64_t told = startMs + day * kDayMs + 3'600'000;
        const QByteArray sql = QStringLiteral("INSERT INTO silences(peer, last_report, told, ack,"
                                              " ack_by, ack_note) VALUES(%1, %2, %3, %4, 'kim',"
                                              " 'Power cut')")
                                   .arg(0x0A010001 + day % 64)
                                   .arg(told - 600'000)
                                   .arg(told)
                                   .arg(told + 900'000)
                                   .toUtf8();
        ok = Check(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), db, "silences");
    }
    // After a failure the COMMIT is skipped and closing the connection rolls the inserts back.
    ok = ok && Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return ok;
}

// Goes through nanoseconds to keep the fraction that the whole milliseconds of elapsed() would
// lose.
double Ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QGuiApplication, which picks its platform plugin while it is constructed.
    // The offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 5'000'000;
    QTemporaryDir scratch;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : scratch.path();
    const QString path = QDir(folder).filePath(QStringLiteral("kalvaro.db"));
    const std::int64_t endMs = QDateTime::currentMSecsSinceEpoch();
    // A journal already in FOLDER is reused and REPORTS then has no effect. Its records end when
    // it was built, so an older one puts fewer events into the 12-hour span.
    if (!QFileInfo::exists(path)) {
        QElapsedTimer build;
        build.start();
        if (!BuildJournal(path, count, endMs))
            return 1;
        std::printf("built %lld records in %.1f s, %.0f MB\n", static_cast<long long>(count),
                    Ms(build) / 1000, static_cast<double>(QFileInfo(path).size()) / 1e6);
    }
    const QString pdf = QDir(folder).filePath(QStringLiteral("shift.pdf"));
    struct Span {
        const char* name;
        std::int64_t sinceMs;
    };
    // The whole-journal span starts 91 days back, one more than the journal covers, so its first
    // record lies well inside.
    for (const Span span :
         {Span{"last_12_hours", endMs - kDayMs / 2}, Span{"whole_journal", endMs - 91 * kDayMs}}) {
        // Each round opens the journal afresh and prints its own line; later rounds can profit
        // from file pages the system already holds in memory.
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer total;
            total.start();
            ShiftReportData data;
            QString error;
            if (!ReadShiftReport(path, span.sinceMs, endMs + 1, CSeverityTable(), data, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            const double readMs = Ms(total);
            if (!WriteShiftReportPdf(data, pdf, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            // Both figures come from one timer, and pdf_ms is their difference: 900 ms after
            // reading and 1500 ms in total print as 600.
            const double totalMs = Ms(total);
            // The goal is judged on the unrounded time, so 2000.4 ms prints as total_ms=2000 with
            // MISSED. A missed goal leaves the exit code at 0.
            std::printf("shift_report: span=%s events=%llu acknowledgements=%llu read_ms=%.0f "
                        "pdf_ms=%.0f total_ms=%.0f goal_ms=2000 pdf_bytes=%lld %s\n",
                        span.name, static_cast<unsigned long long>(data.summary.total.events),
                        static_cast<unsigned long long>(data.acknowledgements.total), readMs,
                        totalMs - readMs, totalMs, static_cast<long long>(QFileInfo(pdf).size()),
                        totalMs <= 2000 ? "met" : "MISSED");
        }
    }
    return 0;
}
