// Measures the program's event paths in-process, with the real main window,
// the real intake over 127.0.0.1 and kalvaro-dvrsim as the DVRs:
//   kalvaro-bench intake K N     reports/s until the event list holds K*N rows,
//                                and the longest main-loop stall meanwhile
//   kalvaro-bench memory N       heap bytes per event row, ours and QStandardItemModel's
//   kalvaro-bench burst N        N events at once: stall, time until the popups are in,
//                                heap bytes per popup
//   kalvaro-bench launch N M     report-to-launch latency with autorun on, with M rows held
// Each prints one line "name: key=value ...".
#include "app/MessageBox.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"
#include "tools/dvrsim/ReportBuilder.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <time.h>

namespace {

QString g_binDir; // build/bench

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

std::size_t HeapInUse() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// Tracks the longest gap between turns of the main loop, with a 1 ms timer.
class StallMonitor {
public:
    StallMonitor() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_maxGapNs = std::max(m_maxGapNs, now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
    }
    void Reset() {
        m_last = m_clock.nsecsElapsed();
        m_maxGapNs = 0;
    }
    double MaxStallMs() const { return m_maxGapNs / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGapNs = 0;
};

// A settings folder made the current directory, and the main window over it.
struct Receiver {
    explicit Receiver(const QString& extraSettings = {}) {
        port = FreePort();
        QDir::setCurrent(dir.path());
        QFile f(dir.filePath("setup.ini"));
        f.open(QIODevice::WriteOnly);
        // The first of two equal keys counts: the scenario's settings come first.
        f.write(QStringLiteral("[App Setup]\n%1port=%2\noncerun=0\nautorun=0\n")
                    .arg(extraSettings)
                    .arg(port)
                    .toUtf8());
        f.close();
        if (!dlg.OnInitDialog())
            std::fprintf(stderr, "the server did not start\n");
        dlg.show();
    }
    QTemporaryDir dir;
    quint16 port = 0;
    CKalvaroDlg dlg{SettingsPathIn(QFile::encodeName(dir.path()).toStdString())};
};

// Runs the event loop until done() holds; false after 120 s without it.
bool WaitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int Intake(int connections, long long perConnection) {
    Receiver r;
    if (qEnvironmentVariableIsSet("KALVARO_BENCH_NOVIEW"))
        r.dlg.EventView()->setModel(nullptr);
    StallMonitor stall;
    const long long expected = connections * perConnection;
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const std::size_t heapBefore = HeapInUse();
    QElapsedTimer clock;
    clock.start();
    stall.Reset();
    sim.start(g_binDir + "/../kalvaro-dvrsim",
              {"--port", QString::number(r.port), "--connections", QString::number(connections),
               "--count", QString::number(perConnection), "--time", "1700000000", "--code",
               "0x07030002"});
    const bool all = WaitUntil([&] { return r.dlg.EventModel()->StoredRowCount() >= expected; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    sim.waitForFinished(-1);
    if (!all) {
        const auto* conn = r.dlg.ConnectModel();
        std::printf("intake: connections=%d FAILED: %d of %lld rows, %s accepted, %d open; "
                    "simulator: %s\n",
                    connections, r.dlg.EventModel()->StoredRowCount(), expected,
                    qPrintable(conn->data(conn->index(0, 6), Qt::DisplayRole).toString()),
                    r.dlg.OpenConnectionCount(), sim.readAllStandardOutput().trimmed().constData());
        return 1;
    }
    // Everything the rows cost with the view attached: the rows, the view's
    // own bookkeeping and the waiting popups.
    const double heapPerRow = double(HeapInUse() - heapBefore) / double(expected);
    std::printf("intake: connections=%d reports=%lld seconds=%.3f reports_per_s=%.0f "
                "max_stall_ms=%.1f heap_bytes_per_row=%.1f live_popups=%d waiting_popups=%d\n",
                connections, expected, seconds, expected / seconds, stall.MaxStallMs(), heapPerRow,
                r.dlg.Popups()->LiveCount(), r.dlg.Popups()->WaitingCount());
    return 0;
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

int Memory(long long rows, long long standardRows) {
    const std::size_t before = HeapInUse();
    auto* model = new CEventListModel;
    for (long long i = 0; i < rows; ++i)
        model->AppendReport(SampleReport(i));
    model->AnnounceRows();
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
    std::printf("memory: rows=%lld bytes_per_row=%.1f standard_rows=%lld "
                "standard_bytes_per_row=%.1f ratio=%.1f\n",
                rows, ours, standardRows, theirs, theirs / ours);
    delete standard;
    delete model;
    return 0;
}

int Burst(int count) {
    Receiver r;
    QCoreApplication::processEvents();
    StallMonitor stall;
    QTcpSocket dvr;
    dvr.connectToHost(QHostAddress::LocalHost, r.port);
    dvr.waitForConnected(5000);
    WaitUntil([&] { return r.dlg.OpenConnectionCount() == 1; });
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
        const auto popups = r.dlg.Popups()->LivePopups();
        int in = 0;
        for (const CPopupMsgWnd* p : popups)
            if (!p->Animation().IsSlideInRunning() && p->Animation().Extent() > 0)
                ++in;
        return in >= std::min(count, int(CPopupManager::kMaxLivePopups));
    };
    WaitUntil(allIn);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double perPopup =
        double(HeapInUse() - heapBefore) / std::max(1, r.dlg.Popups()->LiveCount());
    std::printf("burst: events=%d live_popups=%d waiting_popups=%d slide_in_done_s=%.2f "
                "max_stall_ms=%.1f heap_bytes_per_popup_on_screen=%.0f\n",
                count, r.dlg.Popups()->LiveCount(), r.dlg.Popups()->WaitingCount(), seconds,
                stall.MaxStallMs(), perPopup);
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
    Receiver r(QStringLiteral("program_path=%1\ntimeout=30\nautorun=1\nlaunch_interval=0\n")
                   .arg(g_binDir + "/launch_probe"));
    for (long long i = 0; i < heldRows; ++i)
        r.dlg.EventModel()->AppendReport(SampleReport(i));
    r.dlg.EventModel()->AnnounceRows();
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
    for (int i = 0; i < count; ++i) {
        WaitUntil([&] { return MonotonicNs() - sent >= kSpacingNs; });
        sent = MonotonicNs();
        dvr.write(report);
        dvr.flush();
        if (!WaitUntil([&] { return dir.entryList({"[0-9]*"}, QDir::Files).size() > i; })) {
            std::printf("launch: held_rows=%lld FAILED: launch %d of %d did not start\n", heldRows,
                        i + 1, count);
            return 1;
        }
        const QStringList files = dir.entryList({"[0-9]*"}, QDir::Files, QDir::Time);
        QFile f(dir.filePath(files.first()));
        f.open(QIODevice::ReadOnly);
        const long long started = f.readAll().trimmed().toLongLong();
        latenciesMs.push_back((started - sent) / 1e6);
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
        return Intake(int(arg(1, 16)), arg(2, 10000));
    if (what == "memory")
        return Memory(arg(1, 1000000), arg(2, 200000));
    if (what == "burst")
        return Burst(int(arg(1, 500)));
    if (what == "launch")
        return Launch(int(arg(1, 50)), arg(2, 0));
    std::fprintf(stderr,
                 "usage: kalvaro-bench intake K N | memory N [M] | burst N | launch N [M]\n");
    return 2;
}
