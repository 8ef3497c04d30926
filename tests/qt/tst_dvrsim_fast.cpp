// kalvaro-dvrsim --fast as a child process against a real listening socket: every connection
// must carry exactly its reports, whole and unchanged, however the large writes fall across the
// prebuilt buffer's end, and --unique-users must never give a user name or password twice.
#include "StressSupport.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Starts the simulator as a child process and plays the receiving side itself, with a local server
// that gathers each connection's bytes in a buffer of its own. Each data row gives the options,
// the number of connections and the reports per connection. Once every connection has closed and
// the process has ended, the buffers are cut into report-sized pieces and compared with one report
// built here from the same time and code. The socket handlers run in the test's own thread, so
// bytes arrive only while the event loop turns.
class TestDvrsimFast : public QObject {
    Q_OBJECT

private slots:
    void sendsWholeReports_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("unique");
        QTest::newRow("one user for all, writes that are no multiple of a report, 3 threads")
            << QStringList{"--threads", "3", "--write-bytes", "1000"} << 5 << 777 << false;
        QTest::newRow("a user name and a password of its own in every report")
            << QStringList{"--threads", "2", "--write-bytes", "4096", "--unique-users"} << 4 << 3001
            << true;
    }

    void sendsWholeReports() {
        QFETCH(QStringList, options);
        QFETCH(int, connections);
        QFETCH(int, count);
        QFETCH(bool, unique);
        const QString simulator = SimulatorPath();
        QVERIFY2(QFileInfo(simulator).isExecutable(), qPrintable(simulator));

        QTcpServer server;
        // Port 0 lets the system pick a free port, which the simulator is then told through
        // --port.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket*> sockets;
        QHash<QTcpSocket*, QByteArray> received;
        int closed = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                sockets << s;
                connect(s, &QTcpSocket::readyRead, this, [&, s] { received[s] += s->readAll(); });
                connect(s, &QTcpSocket::disconnected, this, [&, s] {
                    // Takes whatever is still buffered before the connection counts as closed, so
                    // that once closed reaches the expected number every buffer is complete.
                    received[s] += s->readAll();
                    ++closed;
                });
            }
        });
        // Only time and code are set here and passed on the command line; every other field must
        // have the same default on both sides, or the comparison below fails.
        ReportFields fields;
        fields.time = 1700000000;
        fields.code = 0x07030002;
        const ReportBytes built = BuildReport(fields);
        const QByteArray expected(reinterpret_cast<const char*>(built.data()), built.size());

        QProcess sim;
        sim.start(simulator,
                  QStringList{"--port", QString::number(server.serverPort()), "--connections",
                              QString::number(connections), "--count", QString::number(count),
                              "--time", "1700000000", "--code", "0x07030002", "--fast"} +
                      options);
        QVERIFY(sim.waitForStarted(5000));
        // This wait keeps the event loop turning, which the handlers above need; a blocking wait
        // for the process would leave the sockets unread.
        QTRY_COMPARE_WITH_TIMEOUT(closed, connections, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.state(), QProcess::NotRunning, 10000);
        QCOMPARE(sim.exitCode(), 0);
        // For the first row this is "sent 3885 reports", from 5 connections of 777; the rest of
        // the output is left open.
        QVERIFY2(sim.readAllStandardOutput().startsWith(
                     QStringLiteral("sent %1 reports").arg(connections * count).toUtf8()),
                 "the simulator's own count");

        // Shared by all connections, so a name repeated on another connection is found too.
        QSet<QByteArray> users;
        QSet<QByteArray> passwords;
        for (QTcpSocket* s : sockets) {
            const QByteArray& bytes = received[s];
            // With the exact size known, no piece cut below can be short.
            QCOMPARE(bytes.size(), count * int(kReportSize));
            for (int at = 0; at < bytes.size(); at += int(kReportSize)) {
                QByteArray report = bytes.mid(at, int(kReportSize));
                if (unique) {
                    users << report.mid(REPORT_HEADER::kUserNameOffset, 32);
                    passwords << report.mid(REPORT_HEADER::kPasswordOffset, 32);
                    // Apart from those two fields the report is the one asked for.
                    report.replace(REPORT_HEADER::kUserNameOffset, 32,
                                   expected.mid(REPORT_HEADER::kUserNameOffset, 32));
                    report.replace(REPORT_HEADER::kPasswordOffset, 32,
                                   expected.mid(REPORT_HEADER::kPasswordOffset, 32));
                }
                if (report != expected)
                    QFAIL(qPrintable(QStringLiteral("report %1 differs").arg(at / kReportSize)));
            }
        }
        if (unique) {
            // A set drops duplicates, so one repeat among the second row's 4 * 3001 = 12004
            // reports would leave 12003 names.
            QCOMPARE(users.size(), connections * count);
            QCOMPARE(passwords.size(), connections * count);
        }
        qDeleteAll(sockets);
    }
};

QTEST_MAIN(TestDvrsimFast)
#include "tst_dvrsim_fast.moc"
