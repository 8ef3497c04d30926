// Test helper: runs a journal on the file named by its first argument and hands
// it a steady stream of reports, telling on standard output what it handed over.
//
//   journal_writer DB [--count N] [--every-ms M] [--fsize-limit BYTES] [--lift-after-ms T]
//
// Every M ms (default 2) it appends 20 reports numbered on from 1 and prints
// "handed <last number> <ms since 1970>" once they are appended, until N reports
// (0, the default, never stops). Each status change prints "status <note>".
// With --fsize-limit the process may not write files beyond BYTES (SIGXFSZ
// ignored, so writes fail with EFBIG as on a full disk); --lift-after-ms lifts
// that limit again after T ms. At the end it waits for the journal and prints
// "done written <n> failed <n> dropped <n> pending <n>".
#include "journal/Journal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

ReceivedReport MakeReport(std::uint64_t seq) {
    ReceivedReport r;
    auto& h = r.report.header.bytes;
    std::memcpy(h.data(), "QARN", 4);
    h[11] = 24; // record_length
    const std::uint8_t dvr[4] = {10, 0, static_cast<std::uint8_t>(seq >> 8 & 0xFF),
                                 static_cast<std::uint8_t>(seq & 0xFF)};
    std::memcpy(&h[14], dvr, 4);
    h[18] = 0x1F, h[19] = 0x90; // port 8080
    std::memcpy(&h[REPORT_HEADER::kUserNameOffset], "admin", 5);
    std::memcpy(&h[REPORT_HEADER::kPasswordOffset], "hunter2", 7);
    auto& rec = r.report.record.bytes;
    rec[0] = 0x07, rec[1] = 0x03, rec[2] = 0x00, rec[3] = 0x02; // motion on channel 3
    r.seq = seq;
    r.receivedMs = QDateTime::currentMSecsSinceEpoch();
    r.peerAddress = {127, 0, 0, 1};
    r.peerPort = static_cast<std::uint16_t>(40000 + seq % 1000);
    return r;
}

void SetFileSizeLimit(rlim_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: journal_writer DB [options]\n");
        return 2;
    }
    const auto option = [&args](const char* name, qint64 fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at > 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
    };
    const qint64 count = option("--count", 0);
    const qint64 everyMs = option("--every-ms", 2);
    const qint64 fsizeLimit = option("--fsize-limit", 0);
    const qint64 liftAfterMs = option("--lift-after-ms", 0);
    if (fsizeLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        SetFileSizeLimit(static_cast<rlim_t>(fsizeLimit));
    }

    CJournal::Options options;
    options.retryIntervalMs = 300;
    CJournal journal(args[1], options);
    QObject::connect(&journal, &CJournal::statusChanged, [](const QString& note) {
        std::printf("status %s\n", qPrintable(note));
        std::fflush(stdout);
    });
    if (liftAfterMs > 0)
        QTimer::singleShot(static_cast<int>(liftAfterMs), [] { SetFileSizeLimit(RLIM_INFINITY); });

    std::uint64_t seq = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (int i = 0; i < 20 && (count == 0 || seq < static_cast<std::uint64_t>(count)); ++i)
            journal.Append(MakeReport(++seq));
        std::printf("handed %llu %lld\n", static_cast<unsigned long long>(seq),
                    static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        if (count > 0 && seq >= static_cast<std::uint64_t>(count)) {
            tick.stop();
            // Give the retries time when the disk is full at first.
            QTimer::singleShot(static_cast<int>(liftAfterMs) + 1000, &app, &QCoreApplication::quit);
        }
    });
    tick.start(static_cast<int>(everyMs));
    app.exec();
    journal.WaitWritten(5000);
    std::printf("done written %llu failed %llu dropped %llu pending %llu\n",
                static_cast<unsigned long long>(journal.WrittenCount()),
                static_cast<unsigned long long>(journal.FailedCount()),
                static_cast<unsigned long long>(journal.DroppedCount()),
                static_cast<unsigned long long>(journal.PendingCount()));
    std::fflush(stdout);
    return 0;
}
