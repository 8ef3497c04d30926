// Connection churn against a running receiver on 127.0.0.1: thousands of DVRs connect, send
// a report and close (some reset instead). Afterwards the receiver holds no connection, its
// descriptor count is back at its baseline, and its heap has grown by the rows alone.
#include "ReceiverFixture.h"
#include "StressSupport.h"

#include "intake/SocketReader.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <QCoreApplication>
#include <QtTest>

#include <deque>

using namespace stress;

namespace {

bool IsReset(int cycle) {
    return cycle % 10 == 9;
}

} // namespace

class TestStressChurn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { RaiseFileLimit(4096); }

    void connectSendCloseCycles() {
        // Without the journal, whose page cache would grow with the file up to its bound.
        ReceiverFixture r(QStringLiteral("autorun=0\njournal=0\n"));
        QVERIFY(r.Started());
        CReceiver& receiver = r.Receiver();
        const quint16 port = r.Port();
        CEventListModel* events = r.Model();
        CConnectListModel* connections = r.Connections();
        auto accepted = [connections] {
            return connections->rowCount() == 0
                       ? 0
                       : connections->data(connections->index(0, kConnColCount), Qt::DisplayRole)
                             .toInt();
        };

        // Cycle i: every tenth DVR resets its connection once it has been
        // accepted, without sending; the others send one report and close.
        auto runCycles = [&](int first, int count) {
            std::deque<std::pair<int, RawDvr>> inFlight; // cycle number, DVR
            int started = first;
            QElapsedTimer clock;
            clock.start();
            while (started < first + count || !inFlight.empty()) {
                if (clock.elapsed() > 60000) {
                    qWarning("stuck: %d started, %d accepted, %zu in flight", started, accepted(),
                             inFlight.size());
                    return false;
                }
                // At most four connections ahead of the accepts: the listening
                // queue never fills, however short it is.
                while (started < first + count && started - accepted() < 4) {
                    inFlight.emplace_back(started, RawDvr());
                    RawDvr& dvr = inFlight.back().second;
                    if (!dvr.Connect(port))
                        return false;
                    if (!IsReset(started)) {
                        TestReport report;
                        report.port = static_cast<std::uint16_t>(started);
                        dvr.Queue(report.Bytes());
                    }
                    ++started;
                }
                for (auto it = inFlight.begin(); it != inFlight.end();) {
                    RawDvr& dvr = it->second;
                    if (!dvr.Send())
                        return false;
                    // A reset waits for its accept: one that comes earlier
                    // takes the connection out of the backlog unseen.
                    const bool ready = IsReset(it->first) ? accepted() > it->first : dvr.AllSent();
                    if (ready) {
                        dvr.Close(/*abort=*/IsReset(it->first));
                        it = inFlight.erase(it);
                    } else {
                        ++it;
                    }
                }
                PumpOnce();
            }
            return PumpUntil([&] { return accepted() == first + count; }, 10000);
        };
        auto reportsIn = [](int cycles) { return cycles - cycles / 10; };
        // The reader keeps its buffers of a busy spell until a quiet second has passed: the
        // heap is read after that, both times alike.
        auto quiet = [] {
            PumpUntil([] { return false; }, CSocketReader::kQuietBeforeGiveBackMs + 300);
        };

        // Warm up, so that whatever Qt makes once is in the baseline.
        const int warmUp = 100;
        QVERIFY(runCycles(0, warmUp));
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() == reportsIn(warmUp); }, 10000));
        // The last DVR's close may still wait for the reader's next round: the baseline is
        // taken with no connection open, as the count after the churn is.
        QVERIFY(PumpUntil([&] { return receiver.OpenConnectionCount() == 0; }, 10000));
        quiet();
        const int descriptorsBefore = OpenDescriptorCount();
        const std::size_t heapBefore = HeapInUse();

        const int cycles = 10000;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runCycles(warmUp, cycles));
        const int rows = reportsIn(warmUp + cycles);
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() >= rows; }, 20000));
        QVERIFY(PumpUntil([&] { return receiver.OpenConnectionCount() == 0; }, 20000));
        const qint64 churnMs = clock.elapsed();
        PumpUntil([&] { return OpenDescriptorCount() <= descriptorsBefore; }, 5000);
        const int descriptorsAfter = OpenDescriptorCount();
        quiet();
        const std::size_t heapAfter = HeapInUse();

        QCOMPARE(events->StoredRowCount(), rows);
        QCOMPARE(accepted(), warmUp + cycles);
        // Every report arrived whole, in the order the cycles ran.
        int previousPort = -1;
        for (int row = 0; row < rows; ++row) {
            QCOMPARE(events->CellText(row, kColEventName), QStringLiteral("Power On"));
            const int reportPort = events->CellText(row, kColPort).toInt();
            QVERIFY(reportPort > previousPort);
            previousPort = reportPort;
        }
        QCOMPARE(descriptorsAfter, descriptorsBefore);

        // A row keeps its report in 32 bytes, and the list adds a few bytes per row of its
        // own; a leaked connection would cost kilobytes per cycle. Allow 128 bytes per new
        // row and 256 KiB besides.
        const qint64 grown = qint64(heapAfter) - qint64(heapBefore);
        const qint64 newRows = rows - reportsIn(warmUp);
        qInfo("%d connect/send/close cycles in %lld ms, %lld new rows; descriptors %d before, "
              "%d after; heap in use %zu before, %zu after (%lld bytes per new row)",
              cycles, churnMs, newRows, descriptorsBefore, descriptorsAfter, heapBefore, heapAfter,
              grown / newRows);
        QVERIFY2(grown <= newRows * 128 + 256 * 1024,
                 qPrintable(QStringLiteral("heap grew by %1 bytes").arg(grown)));
    }
};

QTEST_GUILESS_MAIN(TestStressChurn)
#include "tst_stress_churn.moc"
