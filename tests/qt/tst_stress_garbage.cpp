// Garbage between valid reports, against the real main window on 127.0.0.1:
// random bytes, wrong magics and absurd record lengths. Nothing crashes, and
// every valid report that starts on a 100-byte boundary still becomes its row,
// whole and in order.
#include "StressSupport.h"

#include "intake/ServerSock.h"
#include "res/Resources.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace stress;

namespace {

enum class Flood { RandomBlocks, WrongMagic, HugeRecordLength, HugeLengthWithRecord, Mixed };

// 100 random bytes that do not begin with the magic's first byte.
QByteArray RandomBlock(QRandomGenerator& rng) {
    QByteArray b(100, '\0');
    for (char& c : b)
        c = char(rng.bounded(256));
    if (b[0] == 'Q')
        b[0] = 'q';
    return b;
}

// One stretch of garbage, a whole number of 100-byte blocks long. Headers
// that carry the magic with a record_length other than 24 are reports by the
// framing rules (rows with empty event cells); rowsMade counts them.
QByteArray Garbage(Flood kind, QRandomGenerator& rng, int& rowsMade) {
    if (kind == Flood::Mixed)
        kind = static_cast<Flood>(rng.bounded(4));
    QByteArray out;
    const int blocks = 1 + rng.bounded(40);
    for (int i = 0; i < blocks; ++i) {
        switch (kind) {
        case Flood::RandomBlocks:
            out += RandomBlock(rng);
            break;
        case Flood::WrongMagic: {
            static const QByteArray kWrong[] = {"qarn", "QARX", "QAR", "NRAQ", "QQARN"};
            TestReport r;
            r.magic = kWrong[rng.bounded(5)];
            QByteArray bytes = r.Bytes();
            if (r.magic.size() > 4)
                bytes = r.magic + bytes.left(100 - r.magic.size()); // shifted by a byte
            out += bytes.left(100);                                 // its record is not sent
            break;
        }
        case Flood::HugeRecordLength:
        case Flood::HugeLengthWithRecord: {
            static const std::uint32_t kLengths[] = {0xFFFFFFFF, 0x18000000, 25, 23, 0};
            TestReport r;
            r.userName = "junk";
            r.recordLength = kLengths[rng.bounded(5)];
            QByteArray bytes = r.Bytes().left(100);
            if (kind == Flood::HugeLengthWithRecord) // the record and more junk: one more block
                bytes += RandomBlock(rng);
            out += bytes;
            ++rowsMade;
            break;
        }
        case Flood::Mixed:
            break;
        }
    }
    return out;
}

TestReport Valid(int dvr, int seq) {
    TestReport r;
    r.userName = "dvr" + QByteArray::number(dvr);
    r.port = static_cast<std::uint16_t>(seq);
    r.code = 0x07030002; // Motion Event
    return r;
}

} // namespace

class TestStressGarbage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void init() {
        m_port = FreePort();
        m_dir = std::make_unique<ScratchSettingsDir>(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(m_port).toUtf8());
        m_dlg = std::make_unique<CKalvaroDlg>();
        QVERIFY(m_dlg->OnInitDialog());
    }

    void cleanup() {
        m_dlg.reset();
        m_dir.reset();
    }

    void floodsBetweenReports_data() {
        QTest::addColumn<Flood>("kind");
        QTest::newRow("random blocks") << Flood::RandomBlocks;
        QTest::newRow("wrong magic") << Flood::WrongMagic;
        QTest::newRow("huge record_length") << Flood::HugeRecordLength;
        QTest::newRow("huge record_length, record sent") << Flood::HugeLengthWithRecord;
        QTest::newRow("mixed") << Flood::Mixed;
    }

    void floodsBetweenReports() {
        QFETCH(Flood, kind);
        const int dvrCount = 20;
        const int reportsEach = 30;
        QRandomGenerator rng(static_cast<quint32>(kind) + 1);

        std::vector<RawDvr> dvrs(dvrCount);
        int junkRows = 0;
        qint64 bytes = 0;
        for (int i = 0; i < dvrCount; ++i) {
            QVERIFY(PumpUntil([&] { return m_dlg->OpenConnectionCount() >= i - 3; }, 5000));
            QVERIFY(dvrs[i].Connect(m_port));
            for (int seq = 0; seq < reportsEach; ++seq) {
                const QByteArray stretch = Garbage(kind, rng, junkRows) + Valid(i, seq).Bytes();
                dvrs[i].Queue(stretch);
                bytes += stretch.size();
            }
        }
        // Written in pieces of random size, one piece per DVR and turn.
        QElapsedTimer clock;
        clock.start();
        for (bool allSent = false; !allSent;) {
            QVERIFY2(clock.elapsed() < 60000, "sending did not finish within a minute");
            allSent = true;
            for (RawDvr& dvr : dvrs) {
                QVERIFY(dvr.Send(1 + rng.bounded(3000)));
                allSent = allSent && dvr.AllSent();
            }
            PumpOnce();
        }
        CEventListModel* events = m_dlg->EventModel();
        const int expected = dvrCount * reportsEach + junkRows;
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() >= expected; }, 30000));
        PumpUntil([] { return false; }, 200);
        QCOMPARE(events->StoredRowCount(), expected);

        std::vector<int> nextSeq(dvrCount, 0);
        int junk = 0;
        for (int row = 0; row < expected; ++row) {
            const QString user = events->CellText(row, kColUserName);
            if (user == QLatin1String("junk")) {
                QCOMPARE(events->CellText(row, kColEventName), QString());
                ++junk;
                continue;
            }
            QVERIFY2(user.startsWith(QLatin1String("dvr")), qPrintable(user));
            const int dvr = user.mid(3).toInt();
            QCOMPARE(events->CellText(row, kColPort).toInt(), nextSeq[dvr]++);
            QCOMPARE(events->CellText(row, kColEventName), QStringLiteral("Motion Event"));
        }
        QCOMPARE(junk, junkRows);
        for (int seq : nextSeq)
            QCOMPARE(seq, reportsEach);
        qInfo("%lld bytes over %d connections: %d valid reports, %d junk headers with the "
              "magic; %d rows",
              bytes, dvrCount, dvrCount * reportsEach, junkRows, events->StoredRowCount());
    }

    // Junk that is not a whole number of blocks puts the reader out of step;
    // a second of silence ends the odd part and the next report is read.
    void silenceRealignsAfterOddJunk() {
        RawDvr dvr;
        QVERIFY(dvr.Connect(m_port));
        dvr.Queue(Valid(0, 0).Bytes() + QByteArray(37, 'x'));
        QVERIFY(dvr.Send());
        CEventListModel* events = m_dlg->EventModel();
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() == 1; }, 5000));
        PumpUntil([] { return false; }, CClientSock::kPartialTimeoutMs + 500);
        dvr.Queue(Valid(0, 1).Bytes());
        QVERIFY(dvr.Send());
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() == 2; }, 5000));
        QCOMPARE(events->CellText(1, kColPort), QStringLiteral("1"));
        QCOMPARE(events->CellText(1, kColEventName), QStringLiteral("Motion Event"));
    }

    // The DVR simulator as a child process: junk after every report in blocks
    // of 100 bytes, the stream cut into 7-byte pieces. (Four connections: a
    // larger burst of simultaneous connects is tst_stress_many_dvrs' case.)
    void simulatorWithJunkAndSplits() {
        const QString simulator = SimulatorPath();
        QVERIFY2(QFileInfo(simulator).isExecutable(),
                 qPrintable("kalvaro-dvrsim is not built: " + simulator));
        const int connections = 4;
        const int count = 60;
        QProcess sim;
        sim.start(simulator, {"--port", QString::number(m_port), "--connections",
                              QString::number(connections), "--count", QString::number(count),
                              "--garbage", "300", "--split", "7", "--split-delay-us", "200",
                              "--seed", "7", "--user", "sim", "--code", "0x01010001"});
        QVERIFY(sim.waitForStarted(5000));
        CEventListModel* events = m_dlg->EventModel();
        const int expected = connections * count;
        PumpUntil([&] { return sim.state() == QProcess::NotRunning; }, 60000);
        QCOMPARE(sim.state(), QProcess::NotRunning);
        PumpUntil([&] { return events->StoredRowCount() >= expected; }, 10000);
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        PumpUntil([] { return false; }, 200);
        QCOMPARE(events->StoredRowCount(), expected);
        for (int row = 0; row < expected; ++row) {
            QCOMPARE(events->CellText(row, kColEventName), QStringLiteral("Power On"));
            QCOMPARE(events->CellText(row, kColUserName), QStringLiteral("sim"));
        }
        qInfo("simulator: %s", sim.readAllStandardOutput().trimmed().constData());
    }

private:
    quint16 m_port = 0;
    std::unique_ptr<ScratchSettingsDir> m_dir;
    std::unique_ptr<CKalvaroDlg> m_dlg;
};

QTEST_MAIN(TestStressGarbage)
#include "tst_stress_garbage.moc"
