// How a running receiver frames the byte stream of a DVR connection on 127.0.0.1: a DVR that
// sends slowly, a torn report followed by a whole one, junk that spells the magic.
#include "ReceiverFixture.h"
#include "StressSupport.h"

#include "ui/EventListModel.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <vector>

using namespace stress;

namespace {

// Every report the receiver hands over, in order.
struct Arrived {
    explicit Arrived(CReceiver& receiver) {
        QObject::connect(
            &receiver, &CReceiver::reportsArrived, &m_Context,
            [this](ReportSpan span) { reports.insert(reports.end(), span.begin(), span.end()); });
    }
    QObject m_Context; // the connection ends with this object
    std::vector<ReceivedReport> reports;
};

QString UserOf(const ReceivedReport& r) {
    return QString::fromStdString(r.report.header.UserName());
}

TestReport Valid(int n) {
    TestReport r;
    r.userName = "valid";
    r.port = static_cast<std::uint16_t>(n);
    r.code = 0x07030002; // Motion Event
    return r;
}

} // namespace

class TestReportStream : public QObject {
    Q_OBJECT

private slots:
    // Each report takes 1.24 s to come, longer than the second a report may wait for its
    // rest: that second runs from the last byte, so both reports come whole.
    void dvrWritingOneByteEveryTenMilliseconds() {
        ReceiverFixture site;
        QVERIFY(site.Started());
        Arrived arrived(site.Receiver());
        const QString simulator = SimulatorPath();
        QVERIFY2(QFileInfo(simulator).isExecutable(), qPrintable("no simulator at " + simulator));
        QProcess sim;
        sim.start(simulator,
                  {"--port", QString::number(site.Port()), "--count", "2", "--split", "1",
                   "--split-delay-us", "10000", "--user", "slow", "--code", "0x01010001"});
        QVERIFY(sim.waitForStarted(5000));
        QVERIFY(PumpUntil([&] { return sim.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(sim.exitCode(), 0);
        // The close hands over whatever was still held: after it, every row is there.
        QVERIFY(PumpUntil([&] { return site.Receiver().OpenConnectionCount() == 0; }, 5000));
        QVERIFY(PumpUntil([&] { return arrived.reports.size() >= 2; }, 5000));
        PumpOnce();
        QCOMPARE(arrived.reports.size(), std::size_t(2));
        for (int row = 0; row < 2; ++row) {
            QVERIFY2(!arrived.reports[row].truncated, qPrintable(QString::number(row)));
            QCOMPARE(UserOf(arrived.reports[row]), QStringLiteral("slow"));
            QCOMPARE(site.Model()->CellText(row, kColEventName), QStringLiteral("Power On"));
        }
    }

    void tornReportThenValid_data() {
        QTest::addColumn<int>("tornBytes");
        QTest::newRow("a broken 60-byte report") << 60;
        QTest::newRow("a header without its record") << 100;
    }

    // The torn report keeps its row, marked truncated (it starts no program); the report after
    // it comes whole.
    void tornReportThenValid() {
        QFETCH(int, tornBytes);
        ReceiverFixture site;
        QVERIFY(site.Started());
        Arrived arrived(site.Receiver());
        TestReport torn;
        torn.userName = "torn";
        QVERIFY(site.Send(torn.Bytes().left(tornBytes) + Valid(1).Bytes()));
        QVERIFY(site.WaitForRows(2));
        QCOMPARE(arrived.reports.size(), std::size_t(2));
        QVERIFY(arrived.reports[0].truncated);
        QCOMPARE(UserOf(arrived.reports[0]), QStringLiteral("torn"));
        QCOMPARE(arrived.reports[0].report.record.Code(), 0u);
        QVERIFY(!arrived.reports[1].truncated);
        QCOMPARE(UserOf(arrived.reports[1]), QStringLiteral("valid"));
        QCOMPARE(site.Model()->CellText(1, kColEventName), QStringLiteral("Motion Event"));
        QCOMPARE(site.Model()->CellText(1, kColPort), QStringLiteral("1"));
    }

    // 300 valid reports among 200 blocks of junk that hold "QARN" with every kind of
    // record_length: exactly the valid reports become rows, whole and in order.
    void junkSpellingTheMagicAmongValidReports() {
        ReceiverFixture site;
        QVERIFY(site.Started());
        Arrived arrived(site.Receiver());
        QRandomGenerator rng(36);
        const int kValid = 300;
        QByteArray stream;
        int junkBlocks = 0;
        for (int n = 0; n < kValid; ++n) {
            if (n % 3 != 0) { // 200 of the 299 gaps
                // At most 100 bytes, so that the next report's magic falls inside the span
                // of any report the junk seems to begin.
                QByteArray junk(20 + rng.bounded(81), '\0');
                for (char& c : junk)
                    c = char(rng.bounded(256));
                junk[0] = 'x'; // right after a report a magic would begin one
                const int at = 1 + static_cast<int>(rng.bounded(junk.size() - 12));
                static const std::uint32_t kLengths[] = {24, 0, 0x18000000, 0xFFFFFFFF};
                const std::uint32_t length =
                    rng.bounded(5) == 4 ? rng.generate() : kLengths[rng.bounded(4)];
                junk.replace(at, 4, "QARN");
                for (int i = 0; i < 4; ++i)
                    junk[at + 8 + i] = char(length >> (24 - 8 * i));
                stream += junk;
                ++junkBlocks;
            }
            stream += Valid(n).Bytes();
        }
        QCOMPARE(junkBlocks, 200);
        // In writes of random size, as a busy network cuts them.
        for (qsizetype pos = 0; pos < stream.size();) {
            const qsizetype piece = 1 + rng.bounded(400);
            QVERIFY(site.Send(stream.mid(pos, piece)));
            pos += piece;
        }
        QVERIFY(site.WaitForRows(kValid, 10000));
        PumpOnce();
        QCOMPARE(arrived.reports.size(), std::size_t(kValid));
        for (int n = 0; n < kValid; ++n) {
            const ReceivedReport& r = arrived.reports[n];
            QVERIFY2(!r.truncated && UserOf(r) == "valid" && r.report.header.DvrPort() == n,
                     qPrintable(QStringLiteral("row %1: user %2, port %3")
                                    .arg(n)
                                    .arg(UserOf(r))
                                    .arg(r.report.header.DvrPort())));
        }
    }
};

QTEST_GUILESS_MAIN(TestReportStream)
#include "tst_report_stream.moc"
