// Many DVRs at once against a running receiver on 127.0.0.1: every report
// becomes exactly one row, in each connection's order, numbered without gaps,
// also when reports arrive byte by byte or while the receiver is busy.
#include "ReceiverFixture.h"
#include "StressSupport.h"

#include "intake/SocketReader.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

using namespace stress;

namespace {

// Report seq of DVR dvr: the user name names the DVR, the port carries the
// sequence number and the code alternates between two events, so every row
// tells where it came from and whether it arrived whole.
struct Tagged {
    static TestReport Make(int dvr, int seq) {
        TestReport r;
        r.code = seq % 2 ? 0x07030002 : 0x01010001;
        r.userName = "dvr" + QByteArray::number(dvr);
        r.password = "pw" + QByteArray::number(seq);
        r.port = static_cast<std::uint16_t>(seq);
        r.address[0] = 10;
        r.address[1] = static_cast<std::uint8_t>(dvr >> 8);
        r.address[2] = static_cast<std::uint8_t>(dvr & 0xFF);
        r.address[3] = 1;
        return r;
    }
    static QString EventName(int seq) {
        return seq % 2 ? QStringLiteral("Motion Event") : QStringLiteral("Power On");
    }
};

QByteArray SourceAddress(int dvr) {
    return QStringLiteral("127.0.%1.%2").arg(1 + dvr / 200).arg(1 + dvr % 200).toLatin1();
}

} // namespace

class TestStressManyDvrs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(RaiseFileLimit(2 * 1000 + 200), "the descriptor limit is below 2,200");
    }

    void init() {
        m_pSite = std::make_unique<ReceiverFixture>();
        QVERIFY(m_pSite->Started());
        // Nothing the operator would have been warned of at the start.
        QCOMPARE(m_pSite->Receiver().Notes(), (QMap<QString, QString>()));
        m_nPort = m_pSite->Port();
    }

    void cleanup() {
        // Nor anything since (the journal keeping up with the reports, say).
        if (m_pSite)
            QCOMPARE(m_pSite->Receiver().Notes(), (QMap<QString, QString>()));
        m_pSite.reset();
    }

    void thousandConcurrentDvrs() {
        const int dvrCount = 1000;
        const int reportsEach = 5;
        const int byteWiseEvery = 10; // every tenth DVR writes one byte at a time
        CEventListModel* events = m_pSite->Model();
        CConnectListModel* connections = m_pSite->Connections();

        // Connect all of them, never more than four ahead of the accepts, so
        // that the listening queue never fills however short it is (the
        // unpaced burst is simultaneousBurstOfDvrs).
        QElapsedTimer clock;
        clock.start();
        std::vector<RawDvr> dvrs(dvrCount);
        for (int i = 0; i < dvrCount; ++i) {
            QVERIFY(PumpUntil([&] { return i - connections->rowCount() < 4; }, 10000));
            QVERIFY2(dvrs[i].Connect(m_nPort, SourceAddress(i).constData()),
                     qPrintable(QStringLiteral("DVR %1 could not connect").arg(i)));
            if (i % byteWiseEvery == 0)
                dvrs[i].SetNoDelay();
        }
        QVERIFY(PumpUntil([&] { return connections->rowCount() == dvrCount; }, 20000));
        const qint64 connectMs = clock.elapsed();
        QCOMPARE(m_pSite->Receiver().OpenConnectionCount(), dvrCount);
        QCOMPARE(
            connections->data(connections->index(dvrCount - 1, kConnColCount), Qt::DisplayRole),
            QVariant(QStringLiteral("1")));

        // Everyone sends; the byte-wise DVRs one byte per turn of the loop.
        for (int i = 0; i < dvrCount; ++i)
            for (int seq = 0; seq < reportsEach; ++seq)
                dvrs[i].Queue(Tagged::Make(i, seq).Bytes());
        clock.restart();
        bool allSent = false;
        while (!allSent) {
            QVERIFY2(clock.elapsed() < 60000, "sending did not finish within a minute");
            allSent = true;
            for (int i = 0; i < dvrCount; ++i) {
                QVERIFY(dvrs[i].Send(i % byteWiseEvery == 0 ? 1 : 1 << 30));
                allSent = allSent && dvrs[i].AllSent();
            }
            PumpOnce();
        }
        const int expected = dvrCount * reportsEach;
        QVERIFY(PumpUntil([&] { return events->rowCount() >= expected; }, 30000));
        PumpUntil([] { return false; }, 200); // nothing more may come
        QCOMPARE(events->rowCount(), expected);
        const qint64 sendMs = clock.elapsed();

        // One row per report, whole, numbered without gaps, each DVR in order.
        std::vector<int> nextSeq(dvrCount, 0);
        for (int row = 0; row < expected; ++row) {
            QCOMPARE(events->data(events->index(row, kColNo), Qt::DisplayRole).toString(),
                     QString::number(row + 1));
            const QString user = events->CellText(row, kColUserName);
            QVERIFY2(user.startsWith(QLatin1String("dvr")), qPrintable(user));
            const int dvr = user.mid(3).toInt();
            QVERIFY(dvr >= 0 && dvr < dvrCount);
            const int seq = events->CellText(row, kColPort).toInt();
            QCOMPARE(seq, nextSeq[dvr]);
            ++nextSeq[dvr];
            QCOMPARE(events->CellText(row, kColEventName), Tagged::EventName(seq));
            QCOMPARE(events->CellText(row, kColPassword), QStringLiteral("pw%1").arg(seq));
            QCOMPARE(events->CellText(row, kColAddress),
                     QStringLiteral("10.%1.%2.1").arg(dvr >> 8).arg(dvr & 0xFF));
        }
        for (int i = 0; i < dvrCount; ++i)
            QCOMPARE(nextSeq[i], reportsEach);

        qInfo("%d connections held at once (accepted in %lld ms, paced 4 ahead); %d reports "
              "sent, %d rows received (%lld ms)",
              m_pSite->Receiver().OpenConnectionCount(), connectMs, expected, events->rowCount(),
              sendMs);

        for (RawDvr& dvr : dvrs)
            dvr.Close();
        QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() == 0; }, 20000));
        QCOMPARE(events->rowCount(), expected);
    }

    // The rest of a report is already in the socket when its one second runs
    // out, because the receiver was busy elsewhere: it must still be read as
    // one whole report, not ended early and garbled.
    void busyProgramKeepsSplitReportWhole() {
        RawDvr dvr;
        QVERIFY(dvr.Connect(m_nPort));
        dvr.SetNoDelay();
        QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() == 1; }, 5000));
        const QByteArray bytes = Tagged::Make(7, 1).Bytes();
        dvr.Queue(bytes.left(60));
        QVERIFY(dvr.Send());
        PumpUntil([] { return false; }, 200); // the first part is read
        dvr.Queue(bytes.mid(60));
        QVERIFY(dvr.Send());
        QTest::qSleep(CSocketReader::kPartialTimeoutMs + 500); // busy: no turn of the loop
        PumpUntil([] { return false; }, 300);
        CEventListModel* events = m_pSite->Model();
        QCOMPARE(events->StoredRowCount(), 1);
        QCOMPARE(events->CellText(0, kColEventName), QStringLiteral("Motion Event"));
        QCOMPARE(events->CellText(0, kColPassword), QStringLiteral("pw1"));
    }

    // DVRs that all call at the same moment, as after a power cut at the site,
    // from the simulator as a child process: the connects are not paced, and
    // each DVR writes its reports at once. None of them may be lost.
    void simultaneousBurstOfDvrs() {
        const QString simulator = SimulatorPath();
        QVERIFY2(QFileInfo(simulator).isExecutable(),
                 qPrintable("kalvaro-dvrsim is not built: " + simulator));
        const int connections = 200;
        const int count = 10;
        QProcess sim;
        sim.start(simulator, {"--port", QString::number(m_nPort), "--connections",
                              QString::number(connections), "--count", QString::number(count),
                              "--user", "burst"});
        QVERIFY(sim.waitForStarted(5000));
        CEventListModel* events = m_pSite->Model();
        const int expected = connections * count;
        PumpUntil([&] { return sim.state() == QProcess::NotRunning; }, 30000);
        QCOMPARE(sim.state(), QProcess::NotRunning);
        PumpUntil([&] { return events->StoredRowCount() >= expected; }, 10000);
        PumpUntil([] { return false; }, 200);
        qInfo("burst of %d simultaneous connections x %d reports: %d rows; simulator: %s",
              connections, count, events->StoredRowCount(),
              sim.readAllStandardOutput().trimmed().constData());
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(events->StoredRowCount(), expected);
        QCOMPARE(m_pSite->Connections()->data(m_pSite->Connections()->index(0, kConnColCount),
                                              Qt::DisplayRole),
                 QVariant(QString::number(connections)));
    }

private:
    std::unique_ptr<ReceiverFixture> m_pSite;
    quint16 m_nPort = 0;
};

QTEST_GUILESS_MAIN(TestStressManyDvrs)
#include "tst_stress_many_dvrs.moc"
