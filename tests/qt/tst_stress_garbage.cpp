// Garbage between valid reports, against a running receiver on 127.0.0.1:
// random bytes, wrong magics and absurd record lengths. Nothing crashes; each
// connection gives exactly the reports of its whole byte string read in one
// piece, and junk without the magic in it leaves every valid report whole and
// in order.
#include "ReceiverFixture.h"
#include "StressSupport.h"

#include "intake/ReportReader.h"
#include "intake/SocketReader.h"
#include "ui/EventListModel.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <map>
#include <memory>
#include <string>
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

// One stretch of garbage, a whole number of 100-byte blocks long, sent right
// after a report. Headers that carry the magic with a record_length other than
// 24 are reports there and right after another such header (rows with empty
// event cells), not after a random block; rowsMade counts them.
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
            if (kind == Flood::HugeRecordLength || i == 0)
                ++rowsMade;
            out += bytes;
            break;
        }
        case Flood::Mixed:
            break;
        }
    }
    return out;
}

// A report as it went over the wire: the header and the 24 bytes after it.
QByteArray WireBytes(const EventReport& r) {
    return QByteArray(reinterpret_cast<const char*>(r.header.bytes.data()), 100) +
           QByteArray(reinterpret_cast<const char*>(r.record.bytes.data()), 24);
}

// The reports of a connection's whole byte string, read in one piece.
std::vector<QByteArray> ReadInOnePiece(const QByteArray& stream) {
    std::vector<QByteArray> reports;
    CReportReader reader;
    const auto take = [&reports](const EventReport& r) { reports.push_back(WireBytes(r)); };
    reader.Feed(reinterpret_cast<const std::uint8_t*>(stream.constData()),
                static_cast<std::size_t>(stream.size()), take);
    reader.Flush(take);
    return reports;
}

quint16 LocalPort(const RawDvr& dvr) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(dvr.Fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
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
    void init() {
        m_pSite = std::make_unique<ReceiverFixture>();
        QVERIFY(m_pSite->Started());
        m_nPort = m_pSite->Port();
    }

    void cleanup() { m_pSite.reset(); }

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

        // What the receiver hands over, per connection (by the DVR's local port).
        std::map<quint16, std::vector<QByteArray>> received;
        const QObject listening; // the connection ends with the test, before `received`
        QObject::connect(&m_pSite->Receiver(), &CReceiver::reportsArrived, &listening,
                         [&received](ReportSpan reports) {
                             for (const ReceivedReport& r : reports)
                                 received[r.peerPort].push_back(WireBytes(r.report));
                         });

        std::vector<RawDvr> dvrs(dvrCount);
        std::vector<QByteArray> streams(dvrCount);
        int junkRows = 0;
        qint64 bytes = 0;
        for (int i = 0; i < dvrCount; ++i) {
            QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() >= i - 3; },
                              5000));
            QVERIFY(dvrs[i].Connect(m_nPort));
            for (int seq = 0; seq < reportsEach; ++seq) {
                const QByteArray stretch = Garbage(kind, rng, junkRows) + Valid(i, seq).Bytes();
                dvrs[i].Queue(stretch);
                streams[i] += stretch;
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

        // Each connection's reports are exactly those of its whole byte string read in one
        // piece, however the pieces fell and interleaved with the other connections.
        std::vector<std::vector<QByteArray>> reference(dvrCount);
        int expected = 0;
        for (int i = 0; i < dvrCount; ++i) {
            reference[i] = ReadInOnePiece(streams[i]);
            expected += static_cast<int>(reference[i].size());
        }
        CEventListModel* events = m_pSite->Model();
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() >= expected; }, 30000));
        PumpUntil([] { return false; }, 200);
        QCOMPARE(events->StoredRowCount(), expected);
        int validRows = 0;
        for (int i = 0; i < dvrCount; ++i) {
            const quint16 port = LocalPort(dvrs[i]);
            QVERIFY(received.count(port) == 1);
            QCOMPARE(received[port].size(), reference[i].size());
            QVERIFY2(received[port] == reference[i], qPrintable(QStringLiteral("DVR %1").arg(i)));
            // The DVR's own reports among them come in its order.
            int next = 0;
            for (const QByteArray& report : received[port]) {
                EventReport r;
                std::copy(report.begin(), report.begin() + 100, r.header.bytes.begin());
                std::copy(report.begin() + 100, report.end(), r.record.bytes.begin());
                if (r.header.UserName() != "dvr" + std::to_string(i))
                    continue;
                QVERIFY(r.header.DvrPort() >= next);
                next = r.header.DvrPort() + 1;
                ++validRows;
            }
        }
        // Junk made of whole blocks without the magic in them leaves every report whole.
        if (kind != Flood::WrongMagic && kind != Flood::Mixed) {
            QCOMPARE(validRows, dvrCount * reportsEach);
            QCOMPARE(expected, dvrCount * reportsEach + junkRows);
        }
        qInfo("%lld bytes over %d connections: %d valid reports sent, %d of them and %d other "
              "rows received",
              bytes, dvrCount, dvrCount * reportsEach, validRows, expected - validRows);
    }

    // Junk that is not a whole number of blocks puts the reader out of step;
    // a second of silence ends the odd part and the next report is read.
    void silenceRealignsAfterOddJunk() {
        RawDvr dvr;
        QVERIFY(dvr.Connect(m_nPort));
        dvr.Queue(Valid(0, 0).Bytes() + QByteArray(37, 'x'));
        QVERIFY(dvr.Send());
        CEventListModel* events = m_pSite->Model();
        QVERIFY(PumpUntil([&] { return events->StoredRowCount() == 1; }, 5000));
        PumpUntil([] { return false; }, CSocketReader::kPartialTimeoutMs + 500);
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
        sim.start(simulator, {"--port", QString::number(m_nPort), "--connections",
                              QString::number(connections), "--count", QString::number(count),
                              "--garbage", "300", "--split", "7", "--split-delay-us", "200",
                              "--seed", "7", "--user", "sim", "--code", "0x01010001"});
        QVERIFY(sim.waitForStarted(5000));
        CEventListModel* events = m_pSite->Model();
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
    std::unique_ptr<ReceiverFixture> m_pSite;
    quint16 m_nPort = 0;
};

QTEST_GUILESS_MAIN(TestStressGarbage)
#include "tst_stress_garbage.moc"
