// Journal benchmark: the sustained rate of reports through CJournal's public
// API into kalvaro.db (from the first Append until the last one is committed),
// beside the rate at which the same run generates them; the file size per
// report; and what the History's queries cost on the file written.
//
//   journal_bench [REPORTS] [FOLDER]      (default 2,000,000 reports, a temporary folder)
//   journal_bench --paced RATE SECONDS    (reports a second, handed over in spans each
//                                          millisecond as the intake hands them over)
//
// Prints one line "journal: key=value ..." and a readable table; paced, one line
// "journal_paced: key=value ...": how long each report waited from its Append until the
// commit that stored it (50th and 99th percentile, the longest), sampled every 0.2 ms.
#include "base/HugePageAllocator.h"
#include "journal/HistoryModel.h"
#include "journal/Journal.h"
#include "journal/JournalExport.h"
#include "journal/JournalRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A report as the intake hands it over; the fields that vary per report are
// written in place, so that making one costs a copy and a few stores.
class CReportGenerator {
public:
    CReportGenerator() {
        auto& h = m_Report.report.header.bytes;
        std::memcpy(h.data(), "QARN", 4);
        h[11] = 24;
        h[18] = 0x1F, h[19] = 0x90;
        std::memcpy(&h[REPORT_HEADER::kUserNameOffset], "admin", 5);
        std::memcpy(&h[REPORT_HEADER::kPasswordOffset], "1234", 4);
        auto& rec = m_Report.report.record.bytes;
        rec[0] = 0x07, rec[1] = 0x03, rec[2] = 0x00, rec[3] = 0x02;
        m_Report.peerAddress = {192, 168, 1, 1};
        m_Report.peerPort = 40000;
        m_nStartMs = QDateTime::currentMSecsSinceEpoch();
    }
    const ReceivedReport& Next() {
        ++m_nSeq;
        auto& h = m_Report.report.header.bytes;
        h[14] = 192, h[15] = 168, h[16] = static_cast<std::uint8_t>(m_nSeq >> 8 & 0x3);
        h[17] = static_cast<std::uint8_t>(m_nSeq & 0xFF); // 1,024 DVRs
        auto& rec = m_Report.report.record.bytes;
        rec[8 + 3] = static_cast<std::uint8_t>(m_nSeq & 0xF); // the channel
        const std::uint32_t t = 1'700'000'000u + static_cast<std::uint32_t>(m_nSeq / 1000);
        rec[4] = static_cast<std::uint8_t>(t), rec[5] = static_cast<std::uint8_t>(t >> 8);
        rec[6] = static_cast<std::uint8_t>(t >> 16), rec[7] = static_cast<std::uint8_t>(t >> 24);
        m_Report.seq = m_nSeq;
        m_Report.receivedMs = m_nStartMs + static_cast<std::int64_t>(m_nSeq / 100); // 100 per ms
        m_Report.peerPort = static_cast<std::uint16_t>(40000 + (m_nSeq & 0x3FF));
        return m_Report;
    }

private:
    ReceivedReport m_Report;
    std::uint64_t m_nSeq = 0;
    std::int64_t m_nStartMs = 0;
};

qint64 FileSize(const QString& path) {
    qint64 total = 0;
    for (const char* suffix : {"", "-wal", "-shm"})
        total += QFileInfo(path + QLatin1String(suffix)).size();
    return total;
}

// CPU seconds of the whole process, and of the calling thread.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

// The bytes a report takes while it waits for the writer, packed as the journal packs its
// queue: in blocks of a huge page, each record against its block's first one.
double WaitingBytesPerReport(qint64 count) {
    CReportGenerator generator;
    std::uint8_t packed[kPackedMaxSize];
    PendingRecord first;
    std::size_t usedInBlock = 0, total = 0;
    for (qint64 i = 0; i < count; ++i) {
        const PendingRecord record = MakePendingRecord(generator.Next());
        const std::size_t n =
            PackPendingRecord(record, usedInBlock == 0 ? kZeroRecord : first, packed);
        if (usedInBlock == 0)
            first = record;
        usedInBlock += n;
        if (usedInBlock + kPackedMaxSize > CHugePageAllocator<char>::kHugePage)
            usedInBlock = 0; // the next record starts a block
        total += n;
    }
    return static_cast<double>(total) / static_cast<double>(count);
}

// Reports at a steady rate for a while; the time from each one's Append to its commit.
int RunPaced(double rate, double seconds) {
    QTemporaryDir scratch;
    const QString path = QDir(scratch.path()).filePath(QStringLiteral("kalvaro.db"));
    const auto total = static_cast<std::uint64_t>(rate * seconds);
    CJournal::Options options;
    options.maxBacklog = total;
    CJournal journal(path, options);
    using Clock = std::chrono::steady_clock;
    struct Mark {
        std::uint64_t count; // reports handed over (or written) by then
        Clock::time_point at;
    };
    std::vector<Mark> appended, written;
    appended.reserve(static_cast<std::size_t>(seconds * 1000) + 16);
    written.reserve(static_cast<std::size_t>(seconds * 5000) + 16);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            written.push_back({journal.WrittenCount(), Clock::now()});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        written.push_back({journal.WrittenCount(), Clock::now()});
    });
    CReportGenerator generator;
    std::vector<ReceivedReport> span;
    std::uint64_t handed = 0;
    const Clock::time_point start = Clock::now();
    while (handed < total) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(elapsed * rate));
        if (due > handed) {
            span.clear();
            for (; handed < due; ++handed)
                span.push_back(generator.Next());
            journal.Append(ReportSpan(span.data(), span.size()));
            appended.push_back({handed, Clock::now()});
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<std::int64_t>(
                                                  1e6 * static_cast<double>(handed + 1) / rate)));
    }
    const double feedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    journal.WaitWritten(600'000);
    done = true;
    sampler.join();
    // Each span's reports waited from its Append until the first sample that saw them written.
    std::vector<std::pair<double, std::uint64_t>> waits; // ms, reports
    std::uint64_t before = 0;
    std::size_t w = 0;
    for (const Mark& a : appended) {
        while (w < written.size() && written[w].count < a.count)
            ++w;
        const Clock::time_point at = w < written.size() ? written[w].at : written.back().at;
        waits.emplace_back(std::chrono::duration<double, std::milli>(at - a.at).count(),
                           a.count - before);
        before = a.count;
    }
    std::sort(waits.begin(), waits.end());
    // The longest time between two commits (the writer's longest pause or transaction).
    double gapMs = 0, gapAtS = 0;
    for (std::size_t i = 1, last = 0; i < written.size(); ++i)
        if (written[i].count != written[last].count) {
            const double ms =
                std::chrono::duration<double, std::milli>(written[i].at - written[last].at).count();
            if (ms > gapMs) {
                gapMs = ms;
                gapAtS = std::chrono::duration<double>(written[last].at - start).count();
            }
            last = i;
        }
    const auto percentile = [&](double p) {
        const auto target = static_cast<std::uint64_t>(p * static_cast<double>(total));
        std::uint64_t seen = 0;
        for (const auto& [ms, n] : waits)
            if ((seen += n) >= target)
                return ms;
        return waits.empty() ? 0.0 : waits.back().first;
    };
    std::printf("journal_paced: offered_per_s=%.0f seconds=%.1f handed_per_s=%.0f written=%llu "
                "lag_p50_ms=%.1f lag_p99_ms=%.1f lag_max_ms=%.1f longest_commit_gap_ms=%.1f "
                "gap_at_s=%.2f\n",
                rate, seconds, static_cast<double>(handed) / feedSeconds,
                static_cast<unsigned long long>(journal.WrittenCount()), percentile(0.5),
                percentile(0.99), waits.empty() ? 0.0 : waits.back().first, gapMs, gapAtS);
    return journal.WrittenCount() == total ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 3 && args[1] == QLatin1String("--paced"))
        return RunPaced(args[2].toDouble(), args[3].toDouble());
    const qint64 count = args.size() > 1 ? args[1].toLongLong() : 2'000'000;
    QTemporaryDir scratch;
    const QString folder = args.size() > 2 ? args[2] : scratch.path();
    const QString path = QDir(folder).filePath(QStringLiteral("kalvaro.db"));
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));

    // The generator alone, each report copied out as Append copies it.
    double generatorRate = 0;
    {
        CReportGenerator generator;
        std::vector<ReceivedReport> ring(1024);
        QElapsedTimer t;
        t.start();
        for (qint64 i = 0; i < count; ++i)
            ring[static_cast<std::size_t>(i) & 1023] = generator.Next();
        generatorRate = static_cast<double>(count) / (Ms(t) / 1000.0);
        std::uint64_t sink = 0;
        for (const ReceivedReport& r : ring)
            sink += r.seq;
        if (sink == 42)
            std::puts("");
    }

    // Through the journal: Append as fast as the generator goes, then wait for the last commit.
    double appendRate = 0, sustainedRate = 0, appendNsMax = 0, callerCpuUs = 0, writerCpuUs = 0;
    std::uint64_t written = 0, failed = 0;
    {
        CJournal::Options options;
        options.maxBacklog = static_cast<std::size_t>(count);
        CJournal journal(path, options);
        CReportGenerator generator;
        QElapsedTimer t, one;
        const double process0 = ProcessCpu(), thread0 = ThreadCpu();
        t.start();
        for (qint64 i = 0; i < count; ++i) {
            one.start();
            journal.Append(generator.Next());
            appendNsMax = std::max(appendNsMax, static_cast<double>(one.nsecsElapsed()));
        }
        appendRate = static_cast<double>(count) / (Ms(t) / 1000.0);
        const double callerCpu = ThreadCpu() - thread0;
        journal.WaitWritten(600'000);
        sustainedRate = static_cast<double>(count) / (Ms(t) / 1000.0);
        // The waiting above costs no CPU: what the process used beyond the caller is the writer's.
        callerCpuUs = callerCpu * 1e6 / static_cast<double>(count);
        writerCpuUs =
            (ProcessCpu() - process0 - (ThreadCpu() - thread0)) * 1e6 / static_cast<double>(count);
        written = journal.WrittenCount();
        failed = journal.FailedCount();
    } // closing checkpoints the log into the file
    const qint64 bytes = FileSize(path);

    // History queries on the file just written (they run on the model's threads: the time is
    // until the rows are in).
    CHistoryModel model(path);
    const auto settle = [&model] {
        while (model.Busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    };
    settle();
    // From the search to its first page shown.
    const auto firstPage = [&model](const CHistoryFilter& filter) {
        bool shown = false;
        const QMetaObject::Connection c =
            QObject::connect(&model, &CHistoryModel::searched, [&shown] { shown = true; });
        QElapsedTimer t;
        t.start();
        model.Search(filter);
        while (!shown)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        QObject::disconnect(c);
        return Ms(t);
    };
    QElapsedTimer q;
    const double firstPageMs = firstPage({});
    settle();
    for (int page = 0; page < 50 && model.canFetchMore({}); ++page) {
        model.fetchMore({});
        settle();
    }
    q.start();
    model.fetchMore({});
    settle();
    const double deepPageMs = Ms(q);
    q.start();
    model.Recount();
    settle();
    const bool capped = false;
    const qint64 matches = model.MatchCount();
    const double countMs = Ms(q);
    CHistoryFilter lastHour;
    lastHour.fromMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    lastHour.address = QStringLiteral("192.168.2.7");
    const double addressPageMs = firstPage(lastHour);
    settle();
    CHistoryFilter text;
    text.text = QStringLiteral("16 CH");
    const double textPageMs = firstPage(text);
    settle();
    const QString csv = QDir(folder).filePath(QStringLiteral("export.csv"));
    q.start();
    ExportJournalCsv(path, csv, std::nullopt, std::nullopt, nullptr);
    const double exportMs = Ms(q);
    QFile::remove(csv);

    std::printf(
        "journal: reports=%lld generator_per_s=%.0f append_per_s=%.0f sustained_per_s=%.0f "
        "append_max_us=%.1f caller_cpu_us_per_report=%.3f writer_cpu_us_per_report=%.3f "
        "writer_ceiling_per_s=%.0f written=%llu failed=%llu file_bytes=%lld bytes_per_report=%.1f "
        "first_page_ms=%.2f deep_page_ms=%.2f count_ms=%.1f count=%lld%s "
        "address_page_ms=%.2f text_page_ms=%.2f export_per_s=%.0f waiting_bytes_per_report=%.1f\n",
        static_cast<long long>(count), generatorRate, appendRate, sustainedRate,
        appendNsMax / 1000.0, callerCpuUs, writerCpuUs, 1e6 / writerCpuUs,
        static_cast<unsigned long long>(written), static_cast<unsigned long long>(failed),
        static_cast<long long>(bytes), static_cast<double>(bytes) / static_cast<double>(count),
        firstPageMs, deepPageMs, countMs, static_cast<long long>(matches), capped ? "+" : "",
        addressPageMs, textPageMs, static_cast<double>(count) / (exportMs / 1000.0),
        WaitingBytesPerReport(std::min<qint64>(count, 1'000'000)));
    std::printf(
        "| generator | Append calls | sustained to disk | bytes/report | first page | page 52 "
        "| count | address page | text page |\n");
    std::printf(
        "| %.0f/s | %.0f/s | %.0f/s | %.1f | %.2f ms | %.2f ms | %.1f ms | %.2f ms | %.2f ms |\n",
        generatorRate, appendRate, sustainedRate,
        static_cast<double>(bytes) / static_cast<double>(count), firstPageMs, deepPageMs, countMs,
        addressPageMs, textPageMs);
    return written == static_cast<std::uint64_t>(count) ? 0 : 1;
}
