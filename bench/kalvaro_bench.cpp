// Measures the program's event paths in-process, with the real main window,
// the real intake over 127.0.0.1 and kalvaro-dvrsim as the DVRs:
//   kalvaro-bench intake K N [SIMULATOR OPTIONS...]
//                                reports/s until the event list holds K*N rows sent by
//                                kalvaro-dvrsim --fast (with the options given), the CPU
//                                time per report and the longest main-loop stall meanwhile;
//                                KALVARO_BENCH_SETTINGS adds setup.ini lines, separated by
//                                ';' (journal=0 for the flood without the journal);
//                                --prefault-mb M first maps, fills and gives back M MB (below)
//   kalvaro-bench paced K R T    K DVRs sending R reports/s each for T s: CPU time per report
//   kalvaro-bench idle T         wake-ups per second with nothing arriving for T s
//   kalvaro-bench connections K  K DVRs connected at once, each sending now and then: all
//                                reports taken, memory per open connection
//   kalvaro-bench memory N [M] [--unique]
//                                heap bytes per event row, ours and QStandardItemModel's;
//                                with --unique every report has its own user name and password
//   kalvaro-bench burst N        N events at once: stall, time until the popups are in,
//                                heap bytes per popup
//   kalvaro-bench launch N M     report-to-launch latency with autorun on, with M rows held
// Each prints one line "name: key=value ...".
#include "app/MessageBox.h"
#include "base/HugePageAllocator.h"
#include "intake/SocketReader.h"
#include "journal/Journal.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"
#include "receiver/Receiver.h"
#include "res/Resources.h"
#include "tools/dvrsim/ReportBuilder.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

namespace {

QString g_binDir; // build/bench

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// Bytes allocated and in use: from malloc's heaps, in blocks big enough to be mapped on
// their own (a large table or buffer) and in the huge-page arrays the program maps itself
// (the list's rows, the journal's queue, the string pool's table).
std::size_t MappedInUse() {
    return mallinfo2().hblkhd + g_nHugePageBytes;
}
std::size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks + MappedInUse();
}

// CPU time (user + system) of the whole process, every thread included.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of the whole process. A voluntary one is a wake-up: a thread slept and
// something woke it. An involuntary one is a running thread preempted by another program;
// it wakes nothing.
struct Switches {
    long voluntary = 0;
    long involuntary = 0;
};
Switches ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

// The resident set in bytes, from /proc/self/status.
long long ResidentBytes() {
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// One figure per thread of this process, by "name/tid", read from its folder in /proc.
QMap<QString, long long> PerThread(const std::function<long long(const QString& task)>& read) {
    QMap<QString, long long> figures;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        comm.open(QIODevice::ReadOnly);
        figures[QString::fromUtf8(comm.readAll().trimmed()) + "/" + tid] =
            read(tasks.filePath(tid));
    }
    return figures;
}

// Each thread's voluntary context switches.
QMap<QString, long long> ThreadWakeUps() {
    return PerThread([](const QString& task) {
        QFile status(task + "/status");
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(24).trimmed().toLongLong();
        return 0LL;
    });
}

// Nanoseconds each thread has run (the first figure of its schedstat).
QMap<QString, long long> ThreadCpuNs() {
    return PerThread([](const QString& task) {
        QFile schedstat(task + "/schedstat");
        schedstat.open(QIODevice::ReadOnly);
        return schedstat.readAll().split(' ').value(0).toLongLong();
    });
}

// "name:n,..." of the threads whose figure grew by n >= 1 units between the two readings.
QString ThreadChanges(const QMap<QString, long long>& before, const QMap<QString, long long>& after,
                      long long unit = 1) {
    QStringList parts;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (const long long n = (it.value() - before.value(it.key())) / unit; n > 0)
            parts << QStringLiteral("%1:%2")
                         .arg(it.key().section('/', 0, 0).replace(' ', '_'))
                         .arg(n);
    return parts.join(',');
}

// Runs the event loop as the program does, without polling, for ms milliseconds.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void StartSimulator(QProcess& sim, quint16 port, const QStringList& options) {
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(g_binDir + "/../kalvaro-dvrsim",
              QStringList{"--port", QString::number(port), "--time", "1700000000", "--code",
                          "0x07030002"} +
                  options);
}

// Tracks the longest gap between turns of the main loop, with a 1 ms timer.
class StallMonitor {
public:
    StallMonitor() {
        m_Clock.start();
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            const qint64 now = m_Clock.nsecsElapsed();
            m_nMaxGapNs = std::max(m_nMaxGapNs, now - m_nLast);
            m_nLast = now;
        });
        m_Timer.setTimerType(Qt::PreciseTimer);
        m_Timer.start(1);
    }
    void Reset() {
        m_nLast = m_Clock.nsecsElapsed();
        m_nMaxGapNs = 0;
    }
    double MaxStallMs() const { return m_nMaxGapNs / 1e6; }

private:
    QTimer m_Timer;
    QElapsedTimer m_Clock;
    qint64 m_nLast = 0;
    qint64 m_nMaxGapNs = 0;
};

// A settings folder made the current directory, the receiver on it and the main window on
// the receiver, shown. The settings file is written before the receiver is built, since it
// reads some keys (the journal's) as it is made. The window's parts are found as the tests
// find them, by their object names.
struct Site {
    explicit Site(const QString& extraSettings = {}) : port(WriteSettings(extraSettings)) {
        if (!dlg.OnInitDialog())
            std::fprintf(stderr, "the server did not start\n");
        // The lists exist once the window is initialised.
        view = dlg.findChild<QTableView*>(QStringLiteral("eventList"));
        const auto* connectView = dlg.findChild<QTableView*>(QStringLiteral("connectList"));
        events = view ? qobject_cast<CEventListModel*>(view->model()) : nullptr;
        connections =
            connectView ? qobject_cast<CConnectListModel*>(connectView->model()) : nullptr;
        popups = dlg.findChild<CPopupManager*>();
        if (!events || !connections || !popups)
            qFatal("the main window has no event list, connection list or popups");
        dlg.show();
    }
    // Writes setup.ini with a free port; returns the port.
    quint16 WriteSettings(const QString& extraSettings) {
        const quint16 free = FreePort();
        QDir::setCurrent(dir.path());
        QFile f(dir.filePath("setup.ini"));
        // The first of two equal keys counts: the scenario's settings come first.
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QStringLiteral("[App Setup]\n%1port=%2\noncerun=0\nautorun=0\n")
                        .arg(extraSettings)
                        .arg(free)
                        .toUtf8()) <= 0)
            std::fprintf(stderr, "setup.ini could not be written\n");
        return free;
    }
    QTemporaryDir dir;
    quint16 port; // set once setup.ini is written, before the receiver is built
    CReceiver receiver{SettingsPathIn(QFile::encodeName(dir.path()).toStdString())};
    CKalvaroDlg dlg{receiver};
    // Kept from the start: a run may take the model off the view.
    QTableView* view = nullptr;
    CEventListModel* events = nullptr;
    CConnectListModel* connections = nullptr;
    CPopupManager* popups = nullptr;
};

// Runs the event loop until done() holds; false after 120 s without it.
bool WaitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    // The wait sleeps between events, as the program's own loop does: a loop that looked
    // again and again would take a core from the threads being measured.
    QTimer deadlineCheck;
    deadlineCheck.start(100);
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Maps megabytes of fresh memory in huge pages, writes all of it and gives it back; returns
// the milliseconds that took. A flood's rows, journal queue and buffers are fresh memory. On
// a virtual machine whose host takes back the guest's free memory (free page reporting, in
// 8 MB blocks once they have been free for about 2 s), the first write to such memory waits
// for the host, by an amount that varies from run to run. Memory given back just before the
// flood is still backed, and the kernel hands it out again first: the flood then shows the
// program's own speed rather than the host's.
double Prefault(std::size_t megabytes) {
    QElapsedTimer clock;
    clock.start();
    const std::size_t bytes = megabytes << 20;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return -1;
    madvise(p, bytes, MADV_HUGEPAGE);
    std::memset(p, 1, bytes);
    munmap(p, bytes);
    return clock.nsecsElapsed() / 1e6;
}

int Intake(int connections, long long perConnection, QStringList simOptions) {
    Site r(qEnvironmentVariable("KALVARO_BENCH_SETTINGS").replace(';', '\n'));
    if (qEnvironmentVariableIsSet("KALVARO_BENCH_NOVIEW"))
        r.view->setModel(nullptr);
    RunFor(200); // the window shown and settled
    double prefaultMs = 0;
    if (const qsizetype at = simOptions.indexOf("--prefault-mb"); at >= 0) {
        prefaultMs = Prefault(simOptions.value(at + 1).toULongLong());
        simOptions.remove(at, std::min<qsizetype>(2, simOptions.size() - at));
    }
    StallMonitor stall;
    const long long expected = connections * perConnection;
    QProcess sim;
    const std::size_t heapBefore = HeapInUse();
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = CpuSeconds();
    const auto threadCpuBefore = ThreadCpuNs();
    stall.Reset();
    StartSimulator(sim, r.port,
                   QStringList{"--connections", QString::number(connections), "--count",
                               QString::number(perConnection), "--fast"} +
                       simOptions);
    const bool all = WaitUntil([&] { return r.events->StoredRowCount() >= expected; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpuBefore;
    const QString threadCpu = ThreadChanges(threadCpuBefore, ThreadCpuNs(), 1'000'000);
    // What the huge-page arrays hold while the journal is still behind: the list's rows, the
    // journal's waiting records and the intake's buffers.
    const double mappedAtLastRowMb = double(MappedInUse()) / 1e6;
    sim.waitForFinished(-1);
    const QByteArray simLine = sim.readAllStandardOutput().trimmed();
    if (!all) {
        const auto* conn = r.connections;
        std::printf("intake: connections=%d FAILED: %d of %lld rows, %s accepted, %d open; "
                    "simulator: %s\n",
                    connections, r.events->StoredRowCount(), expected,
                    qPrintable(conn->data(conn->index(0, 6), Qt::DisplayRole).toString()),
                    r.receiver.OpenConnectionCount(), simLine.constData());
        return 1;
    }
    const double maxStallMs = stall.MaxStallMs();
    // The journal may still be writing what the list already shows: its queue is passing
    // memory, so the rows' cost is taken once it is on disk, and the time that took is told.
    const bool written = r.receiver.Journal() && r.receiver.Journal()->WaitWritten(300000);
    const double journalSeconds = clock.nsecsElapsed() / 1e9;
    RunFor(CSocketReader::kQuietBeforeGiveBackMs + 300); // the intake's flood buffers go
    // Everything the rows cost with the view attached: the rows, the view's
    // own bookkeeping and the waiting popups.
    const double heapPerRow = double(HeapInUse() - heapBefore) / double(expected);
    const double mappedPerRow = double(MappedInUse()) / double(expected);
    const int sent = simLine.lastIndexOf(": ");
    std::printf("intake: connections=%d reports=%lld rows=%d seconds=%.3f reports_per_s=%.0f "
                "cpu_us_per_report=%.3f max_stall_ms=%.1f heap_bytes_per_row=%.1f "
                "mapped_bytes_per_row=%.1f journal_written_s=%s live_popups=%d waiting_popups=%d "
                "sender_reports_per_s=%s thread_cpu_ms=%s mapped_at_last_row_mb=%.0f "
                "prefault_ms=%.0f\n",
                connections, expected, r.events->StoredRowCount(), seconds, expected / seconds,
                cpu * 1e6 / expected, maxStallMs, heapPerRow, mappedPerRow,
                written ? qPrintable(QString::number(journalSeconds, 'f', 3)) : "never",
                r.popups->LiveCount(), r.popups->WaitingCount(),
                sent < 0 ? "?" : simLine.mid(sent + 2).split(' ').value(0).constData(),
                qPrintable(threadCpu), mappedAtLastRowMb, prefaultMs);
    return 0;
}

constexpr int kSteadyAfterMs = 2000; // as the epoll reader's steady figure

// No stall monitor here: its 1 ms timer would be most of the cost being measured.
int Paced(int connections, double rate, double seconds) {
    Site r;
    RunFor(200);
    const auto perConnection = static_cast<long long>(rate * seconds + 0.5);
    const long long expected = connections * perConnection;
    QProcess sim;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = CpuSeconds();
    const auto threadCpuBefore = ThreadCpuNs();
    StartSimulator(sim, r.port,
                   {"--connections", QString::number(connections), "--count",
                    QString::number(perConnection), "--rate", QString::number(rate)});
    // From kSteadyAfterMs on every DVR is connected and the first popups are up: the load's
    // steady state, told beside the whole run.
    double cpuAtSteady = -1;
    int rowsAtSteady = 0;
    QMap<QString, long long> threadCpuAtSteady;
    QTimer::singleShot(kSteadyAfterMs, &r.dlg, [&] {
        cpuAtSteady = CpuSeconds();
        threadCpuAtSteady = ThreadCpuNs();
        rowsAtSteady = r.events->StoredRowCount();
    });
    // The simulator's end is awaited as one event, so that the waiting adds no wake-up of
    // its own to what is measured; the last rows follow within a hand-over.
    const int deadlineMs = static_cast<int>(seconds * 1000) + 30000;
    if (sim.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&sim, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    while (r.events->StoredRowCount() < expected && clock.elapsed() < deadlineMs)
        RunFor(10);
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpu = CpuSeconds() - cpuBefore;
    const auto threadCpuAtEnd = ThreadCpuNs();
    const QString threadCpu = ThreadChanges(threadCpuBefore, threadCpuAtEnd, 1'000'000);
    const QString steadyThreadCpu = ThreadChanges(threadCpuAtSteady, threadCpuAtEnd, 1'000'000);
    sim.waitForFinished(-1);
    const int rows = r.events->StoredRowCount();
    const double steadyCpu = cpuAtSteady < 0 ? 0 : CpuSeconds() - cpuAtSteady;
    std::printf("paced: connections=%d rate=%g reports=%lld rows=%d%s seconds=%.2f "
                "cpu_us_per_report=%.3f steady_cpu_us_per_report=%.3f cpu_percent=%.2f "
                "thread_cpu_ms=%s steady_thread_cpu_ms=%s simulator=\"%s\"\n",
                connections, rate, expected, rows, rows >= expected ? "" : " FAILED", elapsed,
                cpu * 1e6 / std::max(1, rows), steadyCpu * 1e6 / std::max(1, rows - rowsAtSteady),
                100 * cpu / elapsed, qPrintable(threadCpu), qPrintable(steadyThreadCpu),
                sim.readAllStandardOutput().trimmed().constData());
    return rows >= expected ? 0 : 1;
}

int Idle(int seconds) {
    Site r;
    RunFor(2000); // start-up work done
    const Switches before = ContextSwitches();
    const auto threadsBefore = ThreadWakeUps();
    RunFor(seconds * 1000);
    const Switches after = ContextSwitches();
    const long wakeUps = after.voluntary - before.voluntary;
    const QString perThread = ThreadChanges(threadsBefore, ThreadWakeUps());
    // One of them is the timer that ends the wait.
    std::printf("idle: seconds=%d wakeups=%ld wakeups_per_s=%.1f preempted=%ld threads=%s\n",
                seconds, wakeUps, wakeUps / double(seconds), after.involuntary - before.involuntary,
                qPrintable(perThread));
    return 0;
}

// K DVRs connected at once; each sends a report, another 2 s later, a third 2 s after that,
// and stays connected a while. The resident set is read with every connection open and two
// rows from each in the list.
int Connections(int connections) {
    Site r(QStringLiteral("max_connections=%1\n").arg(connections * 2));
    RunFor(500);
    const long long rssBefore = ResidentBytes();
    const std::size_t heapBefore = HeapInUse();
    QProcess sim;
    StartSimulator(sim, r.port,
                   {"--connections", QString::number(connections), "--count", "3", "--rate", "0.5",
                    "--hold", "4", "--connect-timeout", "60"});
    QElapsedTimer clock;
    clock.start();
    int mostOpen = 0;
    const auto rows = [&] { return r.events->StoredRowCount(); };
    while (!(r.receiver.OpenConnectionCount() >= connections && rows() >= 2 * connections) &&
           clock.elapsed() < 60000) {
        RunFor(50);
        mostOpen = std::max(mostOpen, r.receiver.OpenConnectionCount());
    }
    const long long rssOpen = ResidentBytes();
    const std::size_t heapOpen = HeapInUse();
    const int open = r.receiver.OpenConnectionCount();
    while (rows() < 3 * connections && clock.elapsed() < 90000)
        RunFor(50);
    sim.waitForFinished(60000);
    const bool all = rows() >= 3 * connections;
    std::printf("connections: connections=%d open_at_once=%d reports=%d rows=%d%s "
                "rss_bytes_per_connection=%.0f heap_bytes_per_connection=%.0f simulator=\"%s\"\n",
                connections, std::max(open, mostOpen), 3 * connections, rows(),
                all ? "" : " FAILED", double(rssOpen - rssBefore) / connections,
                double(heapOpen - heapBefore) / connections,
                sim.readAllStandardOutput().trimmed().constData());
    return all ? 0 : 1;
}

// Report i of a stream of motion events from 40 DVRs.
ReportFields SampleFields(long long i) {
    ReportFields fields;
    fields.dvrAddress = {10, 0, 0, static_cast<std::uint8_t>(i % 40)};
    fields.code = 0x07030002; // Motion Event
    fields.time = 1700000000 + static_cast<std::uint32_t>(i);
    fields.param1 = static_cast<std::uint32_t>(i % 16);
    return fields;
}

EventReport SampleReport(long long i) {
    return BuildEventReport(SampleFields(i));
}

QByteArray SampleBytes(long long i) {
    const ReportBytes report = BuildReport(SampleFields(i));
    return QByteArray(reinterpret_cast<const char*>(report.data()), report.size());
}

// What one batch of new rows costs the window (the list told of them, scrolled and painted)
// while it holds many rows: it must not grow with the rows held.
int Announce(long long held, int batch) {
    Site r;
    CEventListModel* model = r.events;
    for (long long i = 0; i < held; ++i)
        model->AppendReport(BuildEventReport(SampleFields(i)));
    model->AnnounceRows();
    RunFor(300);
    constexpr int kRounds = 50;
    // CPU time of this thread, steadier than the clock on a busy machine.
    auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    double totalMs = 0, worstMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double start = threadMs();
        for (int i = 0; i < batch; ++i)
            model->AppendReport(BuildEventReport(SampleFields(held + round * batch + i)));
        model->AnnounceRows();
        QCoreApplication::sendPostedEvents(); // the repaint of the list
        const double ms = threadMs() - start;
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        RunFor(20);
    }
    std::printf("announce: held=%lld batch=%d cpu_ms_mean=%.2f cpu_ms_worst=%.2f\n", held, batch,
                totalMs / kRounds, worstMs);
    return 0;
}

int Memory(long long rows, long long standardRows, bool unique) {
    const std::size_t before = HeapInUse();
    auto* model = new CEventListModel;
    QElapsedTimer clock;
    clock.start();
    for (long long i = 0; i < rows; ++i) {
        ReportFields fields = SampleFields(i);
        if (unique) {
            // The texts kalvaro-dvrsim --unique-users --threads 2 sends.
            const auto n = static_cast<unsigned long long>(((i / 2) << 6) | (i % 2));
            char text[REPORT_HEADER::kTextFieldSize + 1];
            std::snprintf(text, sizeof text, "u%llx", n);
            fields.userName = text;
            std::snprintf(text, sizeof text, "p%llx", n);
            fields.password = text;
        }
        model->AppendReport(BuildEventReport(fields));
    }
    model->AnnounceRows();
    const double appendNs = double(clock.nsecsElapsed()) / rows;
    const double ours = double(HeapInUse() - before) / rows;

    const std::size_t beforeStandard = HeapInUse();
    auto* standard = new QStandardItemModel(0, kEventColumnCount);
    for (long long i = 0; i < standardRows; ++i) {
        QList<QStandardItem*> items;
        for (int c = 0; c < kEventColumnCount; ++c)
            items << new QStandardItem(model->CellText(static_cast<int>(i), c));
        standard->appendRow(items);
    }
    const double theirs = double(HeapInUse() - beforeStandard) / standardRows;
    std::printf("memory: rows=%lld unique_texts=%d bytes_per_row=%.1f "
                "append_ns_per_row=%.0f standard_rows=%lld "
                "standard_bytes_per_row=%.1f ratio=%.1f\n",
                rows, unique ? 1 : 0, ours, appendNs, standardRows, theirs, theirs / ours);
    delete standard;
    delete model;
    return 0;
}

int Burst(int count) {
    Site r;
    QCoreApplication::processEvents();
    StallMonitor stall;
    QTcpSocket dvr;
    dvr.connectToHost(QHostAddress::LocalHost, r.port);
    dvr.waitForConnected(5000);
    WaitUntil([&] { return r.receiver.OpenConnectionCount() == 1; });
    QByteArray reports;
    for (int i = 0; i < count; ++i)
        reports.append(SampleBytes(i));
    const std::size_t heapBefore = HeapInUse();
    QElapsedTimer clock;
    clock.start();
    stall.Reset();
    dvr.write(reports);
    dvr.flush();
    auto allIn = [&] {
        const auto popups = r.popups->LivePopups();
        int in = 0;
        for (const CPopupMsgWnd* p : popups)
            if (!p->Animation().IsSlideInRunning() && p->Animation().Extent() > 0)
                ++in;
        return in >= std::min(count, int(CPopupManager::kMaxLivePopups));
    };
    WaitUntil(allIn);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double perPopup = double(HeapInUse() - heapBefore) / std::max(1, r.popups->LiveCount());
    std::printf("burst: events=%d live_popups=%d waiting_popups=%d slide_in_done_s=%.2f "
                "max_stall_ms=%.1f heap_bytes_per_popup_on_screen=%.0f\n",
                count, r.popups->LiveCount(), r.popups->WaitingCount(), seconds, stall.MaxStallMs(),
                perPopup);
    return 0;
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int Launch(int count, long long heldRows) {
    QTemporaryDir probes;
    qputenv("KALVARO_PROBE_DIR", QFile::encodeName(probes.path()));
    // Every report comes from the same DVR: launch_interval 0 lets each one launch.
    Site r(QStringLiteral("program_path=%1\ntimeout=30\nautorun=1\nlaunch_interval=0\n")
               .arg(g_binDir + "/launch_probe"));
    for (long long i = 0; i < heldRows; ++i)
        r.events->AppendReport(SampleReport(i));
    r.events->AnnounceRows();
    QTcpSocket dvr;
    dvr.connectToHost(QHostAddress::LocalHost, r.port);
    dvr.waitForConnected(5000);
    const QByteArray report = SampleBytes(0);
    std::vector<double> latenciesMs;
    QDir dir(probes.path());
    // At most 4 launches start in any second; reports sent 300 ms apart never wait for a turn,
    // so what is measured is the path from the report to the start alone.
    constexpr long long kSpacingNs = 300'000'000;
    long long sent = 0;
    QSet<QString> seen;
    for (int i = 0; i < count; ++i) {
        WaitUntil([&] { return MonotonicNs() - sent >= kSpacingNs; });
        sent = MonotonicNs();
        dvr.write(report);
        dvr.flush();
        // The launch's own file: the one not seen before, once complete (file times are too
        // coarse to tell two launches 300 ms apart for sure).
        QString newest;
        const bool started = WaitUntil([&] {
            for (const QString& name : dir.entryList({"[0-9]*"}, QDir::Files)) {
                if (!name.contains(QLatin1Char('.')) && !seen.contains(name))
                    newest = name;
            }
            return !newest.isEmpty();
        });
        if (!started) {
            std::printf("launch: held_rows=%lld FAILED: launch %d of %d did not start\n", heldRows,
                        i + 1, count);
            return 1;
        }
        seen.insert(newest);
        QFile f(dir.filePath(newest));
        f.open(QIODevice::ReadOnly);
        const long long startedNs = f.readAll().trimmed().toLongLong();
        latenciesMs.push_back((startedNs - sent) / 1e6);
    }
    std::sort(latenciesMs.begin(), latenciesMs.end());
    std::printf("launch: held_rows=%lld launches=%d median_ms=%.2f p90_ms=%.2f max_ms=%.2f\n",
                heldRows, count, latenciesMs[latenciesMs.size() / 2],
                latenciesMs[latenciesMs.size() * 9 / 10], latenciesMs.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InitKalvaroResources();
    CMessageBox::SetRecording(true);
    g_binDir = QCoreApplication::applicationDirPath();
    const QStringList args = app.arguments().mid(1);
    auto arg = [&](int i, long long fallback) {
        return args.size() > i ? args[i].toLongLong() : fallback;
    };
    const QString what = args.value(0);
    if (what == "intake")
        return Intake(int(arg(1, 16)), arg(2, 10000), args.mid(3));
    if (what == "paced")
        return Paced(int(arg(1, 256)), args.value(2, "40").toDouble(),
                     args.value(3, "10").toDouble());
    if (what == "idle")
        return Idle(int(arg(1, 10)));
    if (what == "connections")
        return Connections(int(arg(1, 10000)));
    if (what == "memory")
        return Memory(arg(1, 1000000), args.value(2).startsWith("--") ? 200000 : arg(2, 200000),
                      args.contains("--unique"));
    if (what == "announce")
        return Announce(arg(1, 1000000), int(arg(2, 100)));
    if (what == "burst")
        return Burst(int(arg(1, 500)));
    if (what == "launch")
        return Launch(int(arg(1, 50)), arg(2, 0));
    std::fprintf(
        stderr,
        "usage: kalvaro-bench intake K N [SIMULATOR OPTIONS] | paced K R T | idle T | "
        "connections K | memory N [M] [--unique] | announce N [B] | burst N | launch N [M]\n");
    return 2;
}
