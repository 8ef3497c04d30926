// The intake under faults and abuse, with real sockets and real child programs: senders
// outside the allow setting, a DVR that goes silent, a flood of autorun launches, and a
// program that runs out of descriptors.
#include "MainWindowFixture.h"

#include "intake/DvrHealthMonitor.h"
#include "intake/ReportIntake.h"
#include "journal/Journal.h"
#include "launch/MonitorLauncher.h"
#include "mock/MockClock.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"
#include "ui/ConnectListModel.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sqlite3.h>

#include <sys/resource.h>

namespace {

QString Helpers() {
    const QString helpers = qEnvironmentVariable("KALVARO_TEST_HELPERS");
    return helpers.isEmpty() ? QCoreApplication::applicationDirPath() : helpers;
}

int FilesIn(const QString& folder) {
    return static_cast<int>(QDir(folder).entryList({QStringLiteral("*.rec")}, QDir::Files).size());
}

// CPU seconds (user and system) a process has used so far, from /proc.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

} // namespace

class TestIntakeTrust : public QObject {
    Q_OBJECT

private slots:
    // A connection from an address outside allow is closed before its report is read: no
    // row, and the address stands in the connection list as Refused, counting attempts.
    void senderOutsideAllowIsRefused() {
        ReceiverFixture w(QStringLiteral("autorun=0\njournal=0\nallow=127.0.0.1\n"));
        QVERIFY(w.Started());
        QSignalSpy refused(&w.Receiver(), &CReceiver::connectionRefused);
        for (int attempt = 0; attempt < 2; ++attempt) {
            QTcpSocket stranger;
            QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
            stranger.connectToHost(QHostAddress::LocalHost, w.Port());
            QVERIFY(stranger.waitForConnected(5000));
            stranger.write(TestReport().Bytes());
            QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
        }
        // The refusal is told after the close, with the reader's next hand-over.
        QTRY_COMPARE(refused.size(), 2);
        QVERIFY(w.Send(TestReport())); // from 127.0.0.1: taken
        QVERIFY(w.WaitForRows(1));
        QTest::qWait(100);
        QCOMPARE(w.Model()->rowCount(), 1);

        CConnectListModel* list = w.Connections();
        const int row = list->RowOfAddress(QStringLiteral("127.0.0.2"));
        QVERIFY(row >= 0);
        QTRY_COMPARE(list->index(row, kConnColState).data().toString(), QStringLiteral("Refused"));
        QCOMPARE(list->index(row, kConnColCount).data().toString(), QStringLiteral("2"));
    }

    // At the cap, connections that have sent no report make room before any DVR that has,
    // the one accepted first first; a newcomer that sends nothing goes itself when every
    // other connection has reported. The DVRs that report keep their connections and lose
    // no report.
    void capClosesSilentConnectionsFirst() {
        ReceiverFixture w(QStringLiteral("autorun=0\njournal=0\nmax_connections=2\n"));
        QVERIFY(w.Started());
        QSignalSpy accepted(&w.Receiver(), &CReceiver::connectionAccepted);
        const QByteArray report = TestReport().Bytes();
        std::unique_ptr<QTcpSocket> reporting = w.ConnectDvr();
        QVERIFY(reporting);
        QVERIFY(ReceiverFixture::Send(*reporting, report));
        QVERIFY(w.WaitForRows(1));

        std::unique_ptr<QTcpSocket> silentOld = w.ConnectDvr();
        QVERIFY(silentOld);
        QTRY_COMPARE(accepted.size(), 2);
        std::unique_ptr<QTcpSocket> silentNew = w.ConnectDvr();
        QVERIFY(silentNew);
        QTRY_COMPARE(accepted.size(), 3);
        QTRY_COMPARE(silentOld->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(ReceiverFixture::Send(*reporting, report));
        QVERIFY(w.WaitForRows(2));
        QCOMPARE(reporting->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(silentNew->state(), QAbstractSocket::ConnectedState);

        // Both open connections have reported now: a silent newcomer makes room itself.
        QVERIFY(ReceiverFixture::Send(*silentNew, report));
        QVERIFY(w.WaitForRows(3));
        std::unique_ptr<QTcpSocket> newcomer = w.ConnectDvr();
        QVERIFY(newcomer);
        QTRY_COMPARE(accepted.size(), 4);
        QTRY_COMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(ReceiverFixture::Send(*reporting, report));
        QVERIFY(ReceiverFixture::Send(*silentNew, report));
        QVERIFY(w.WaitForRows(5));
        QCOMPARE(w->OpenConnectionCount(), 2);
    }

    // Each DVR's reports are counted as they come: one connection's reports arrive in runs,
    // and two DVRs' reports may share a hand-over.
    void eachDvrCountsItsOwnReports() {
        ReceiverFixture w(QStringLiteral("autorun=0\njournal=0\n"));
        QVERIFY(w.Started());
        QTcpSocket second;
        QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        second.connectToHost(QHostAddress::LocalHost, w.Port());
        QVERIFY(second.waitForConnected(5000));
        const QByteArray report = TestReport().Bytes();
        QVERIFY(w.Send(report.repeated(5)));
        QVERIFY(ReceiverFixture::Send(second, report.repeated(3)));
        QVERIFY(w.Send(report.repeated(2)));
        QVERIFY(w.WaitForRows(10));

        CConnectListModel* list = w.Connections();
        for (const auto& [address, events] : {std::pair{"127.0.0.1", "7"}, {"127.0.0.2", "3"}}) {
            const int row = list->RowOfAddress(QString::fromLatin1(address));
            QVERIFY(row >= 0);
            QTRY_COMPARE(list->index(row, kConnColEvents).data().toString(),
                         QString::fromLatin1(events));
        }
    }

    // A DVR that reported and then stays quiet for silence_alert seconds turns Silent once,
    // with a notice that launches nothing; its next report clears it.
    void silentDvrIsToldOnce() {
        CMockClock clock; // outlives the reader, which stamps the reports with it
        MainWindowFixture w(QStringLiteral("autorun=0\njournal=0\nsilence_alert=1\n"));
        QVERIFY(w.Started());
        QSignalSpy silent(&w.Receiver(), &CReceiver::dvrSilent);
        QVERIFY(w.Send(TestReport()));
        QVERIFY(w.WaitForRows(1));
        // The health's timer looks at the clock every millisecond while it runs.
        clock.Advance(999);
        QTest::qWait(20);
        QCOMPARE(silent.size(), 0);
        clock.Advance(1);
        QTRY_COMPARE(silent.size(), 1);
        clock.Advance(3'600'000);
        QTest::qWait(20);
        QCOMPARE(silent.size(), 1); // once, not again and again

        CConnectListModel* list = w.ConnectModel();
        const int row = list->RowOfAddress(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(list->index(row, kConnColState).data().toString(), QStringLiteral("Silent"));
        QCOMPARE(list->index(row, kConnColEvents).data().toString(), QStringLiteral("1"));

        CPopupMsgWnd* notice = nullptr;
        for (CPopupMsgWnd* popup : w.Popups()->LivePopups()) {
            if (popup->Text().startsWith(QStringLiteral("DVR(127.0.0.1) has sent nothing since ")))
                notice = popup;
        }
        QVERIFY(notice);
        QCOMPARE(notice->Seq(), quint64(0));
        QSignalSpy clicks(w.Popups(), &CPopupManager::clicked);
        QTest::mouseClick(notice, Qt::LeftButton);
        QCOMPARE(clicks.size(), 0);

        QVERIFY(w.Send(TestReport()));
        QTRY_COMPARE(list->index(row, kConnColState).data().toString(),
                     QStringLiteral("Connected"));
    }

    // Autorun against a flood, with the real monitoring program started for every launch:
    // one chattering DVR launches once per interval, and many DVRs at once start at most
    // four a second, the rest in turn. The clock is the test's, so every step is exact.
    void launchFloodIsBounded() {
        CMockClock clock; // outlives the reader, which stamps the reports with it
        QTemporaryDir records;
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));
        const QString recorder = QDir(Helpers()).absoluteFilePath(QStringLiteral("argv_recorder"));
        ReceiverFixture w(QStringLiteral("program_path=%1\nautorun=1\njournal=0\n"
                                         "launch_interval=10\n")
                              .arg(recorder));
        QVERIFY(w.Started());
        auto* launcher = w.Receiver().findChild<CMonitorLauncher*>();
        QVERIFY(launcher);
        auto* dueTimer = launcher->findChild<QTimer*>();
        QVERIFY(dueTimer);
        QSignalSpy heldBack(&w.Receiver(), &CReceiver::launchHeldBack);
        // Every report is started, queued or held back: with none queued, the held-back count
        // says that nothing more starts.
        QByteArray chatter;
        for (int i = 0; i < 300; ++i)
            chatter += TestReport().Bytes();
        QVERIFY(w.Send(chatter));
        QVERIFY(w.WaitForRows(300));
        QTRY_COMPARE(heldBack.size(), 299);
        QCOMPARE(launcher->QueuedCount(), 0u);
        QTRY_COMPARE(FilesIn(records.path()), 1);
        clock.Advance(9'999);
        QVERIFY(w.Send(TestReport()));
        QTRY_COMPARE(heldBack.size(), 300);
        clock.Advance(1);
        QVERIFY(w.Send(TestReport()));
        QTRY_COMPARE(FilesIn(records.path()), 2);
        QCOMPARE(heldBack.size(), 300);

        clock.Advance(1'000); // the chatter's start is a second old: four may start at once
        QByteArray many;
        for (int dvr = 1; dvr <= 12; ++dvr) {
            TestReport report;
            report.address[3] = static_cast<std::uint8_t>(100 + dvr);
            many += report.Bytes();
        }
        QVERIFY(w.Send(many));
        QVERIFY(w.WaitForRows(314));
        QCOMPARE(launcher->QueuedCount(), 8u);
        QTRY_COMPARE(FilesIn(records.path()), 2 + 4);
        // The queue's timer looks at the clock every millisecond; the launcher hears its
        // timeout before the spy does, so once the spy has one after the clock moved, the
        // launcher has started what it would start then.
        const auto looksAgain = [&] {
            QSignalSpy looked(dueTimer, &QTimer::timeout);
            return looked.wait(5000);
        };
        clock.Advance(999);
        QVERIFY(looksAgain());
        QCOMPARE(launcher->QueuedCount(), 8u);
        clock.Advance(1);
        QTRY_COMPARE(launcher->QueuedCount(), 4u);
        QTRY_COMPARE(FilesIn(records.path()), 2 + 8);
        clock.Advance(999);
        QVERIFY(looksAgain());
        QCOMPARE(launcher->QueuedCount(), 4u);
        clock.Advance(1);
        QTRY_COMPARE(launcher->QueuedCount(), 0u);
        QTRY_COMPARE(FilesIn(records.path()), 2 + 12);
        QCOMPARE(heldBack.size(), 300);
        qunsetenv("KALVARO_ARGV_OUT");
    }

    // A sender that names a new DVR in every report fills the rate and the queue; a real
    // DVR connected from another address still gets its launch, in the sender's place.
    void floodingSenderLeavesOthersTheirLaunch() {
        CMockClock clock;
        QTemporaryDir records;
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));
        const QString recorder = QDir(Helpers()).absoluteFilePath(QStringLiteral("argv_recorder"));
        ReceiverFixture w(QStringLiteral("program_path=%1\nautorun=1\njournal=0\n"
                                         "launch_interval=10\n")
                              .arg(recorder));
        QVERIFY(w.Started());
        auto* launcher = w.Receiver().findChild<CMonitorLauncher*>();
        QVERIFY(launcher);
        QSignalSpy heldBack(&w.Receiver(), &CReceiver::launchHeldBack);
        const auto heldBackFor = [&](const char* peer) {
            const quint32 ipv4 = QHostAddress(QString::fromLatin1(peer)).toIPv4Address();
            return std::count_if(heldBack.begin(), heldBack.end(), [&](const QList<QVariant>& s) {
                return s.at(0).toUInt() == ipv4;
            });
        };

        QTcpSocket sender;
        QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        sender.connectToHost(QHostAddress::LocalHost, w.Port());
        QVERIFY(sender.waitForConnected(5000));
        QByteArray flood;
        for (int n = 0; n < 100; ++n) {
            TestReport report;
            report.address[0] = 10;
            report.address[2] = 2;
            report.address[3] = static_cast<std::uint8_t>(n);
            flood += report.Bytes();
        }
        QVERIFY(ReceiverFixture::Send(sender, flood));
        QVERIFY(w.WaitForRows(100));
        QCOMPARE(launcher->QueuedCount(), 64u); // 4 started, 32 dropped
        QTRY_COMPARE(heldBackFor("127.0.0.2"), 32);

        QVERIFY(w.Send(TestReport())); // the real DVR, 192.168.0.10, from 127.0.0.1
        QVERIFY(w.WaitForRows(101));
        QCOMPARE(launcher->QueuedCount(), 64u);
        QTRY_COMPARE(heldBackFor("127.0.0.2"), 33);
        QCOMPARE(heldBackFor("127.0.0.1"), 0);

        // The next second's four starts: the sender's, the DVR's, the sender's twice.
        clock.Advance(1'000);
        QTRY_COMPARE(FilesIn(records.path()), 8);
        int forTheDvr = 0;
        for (const QString& name :
             QDir(records.path()).entryList({QStringLiteral("*.rec")}, QDir::Files)) {
            QFile file(records.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            forTheDvr += file.readAll().contains("\n12:192.168.0.10\n") ? 1 : 0;
        }
        QCOMPARE(forTheDvr, 1);
        qunsetenv("KALVARO_ARGV_OUT");
    }

    // Each event whose autorun launch the bound held back says so on its row ("held" in the
    // Launch column) and in the journal (events.launch = 1): those dropped with the queue
    // full, the queued one whose place a second source's launch took, and one skipped within
    // its DVR's interval; not those started or still queued.
    void heldLaunchesAreMarkedOnTheirRowsAndInTheJournal() {
        CMockClock clock;
        QTemporaryDir records;
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));
        const QString recorder = QDir(Helpers()).absoluteFilePath(QStringLiteral("argv_recorder"));
        ReceiverFixture w(
            QStringLiteral("program_path=%1\nautorun=1\nlaunch_interval=10\n").arg(recorder));
        QVERIFY(w.Started());
        QVERIFY(w->Journal());

        QTcpSocket sender;
        QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        sender.connectToHost(QHostAddress::LocalHost, w.Port());
        QVERIFY(sender.waitForConnected(5000));
        QByteArray flood;
        for (int n = 0; n < 100; ++n) {
            TestReport report;
            report.address[0] = 10;
            report.address[2] = 2;
            report.address[3] = static_cast<std::uint8_t>(n);
            flood += report.Bytes();
        }
        QVERIFY(ReceiverFixture::Send(sender, flood)); // 1-4 start, 5-68 wait, 69-100 dropped
        QVERIFY(w.WaitForRows(100));
        QVERIFY(w.Send(TestReport())); // 101, from 127.0.0.1: takes the place of 68
        QVERIFY(w.WaitForRows(101));
        QVERIFY(w.Send(TestReport())); // 102: the same DVR within its interval
        QVERIFY(w.WaitForRows(102));

        QList<int> expected;
        for (int seq = 68; seq <= 100; ++seq)
            expected << seq;
        expected << 102;
        QList<int> onRows;
        for (int row = 0; row < w.Model()->rowCount(); ++row) {
            const QString cell = w.Cell(row, kColLaunch);
            QVERIFY2(cell.isEmpty() || cell == QLatin1String("held"), qPrintable(cell));
            if (!cell.isEmpty())
                onRows << w.Model()->SeqOfRow(row);
        }
        QCOMPARE(onRows, expected);

        QVERIFY(w->Journal()->WaitWritten(5000));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(w->Journal()->Path()).constData(), &db,
                                 SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT id & 4294967295, launch FROM events ORDER BY id",
                                    -1, &query, nullptr),
                 SQLITE_OK);
        QList<int> inJournal;
        int stored = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            ++stored;
            if (sqlite3_column_type(query, 1) != SQLITE_NULL) {
                QCOMPARE(sqlite3_column_int(query, 1), 1);
                inJournal << sqlite3_column_int(query, 0);
            }
        }
        sqlite3_finalize(query);
        sqlite3_close(db);
        QCOMPARE(stored, 102);
        QCOMPARE(inJournal, expected);
        qunsetenv("KALVARO_ARGV_OUT");
    }

    // The program itself, started minimised with an allow entry it cannot read: it listens at
    // once and takes a DVR's reports, with nothing waiting for an answer; the log names the
    // entry, and a stop signal ends it with the reports in the journal.
    void badAllowEntryHoldsUpNoStart() {
        const QString kalvaro = QDir(Helpers()).absoluteFilePath(QStringLiteral("../kalvaro"));
        QVERIFY2(QFileInfo(kalvaro).isExecutable(), qPrintable(kalvaro));
        SettingsFolder folder;
        const quint16 port = FreePort();
        folder.WriteSetupIni(QStringLiteral("[App Setup]\nport=%1\nautorun=0\n"
                                            "allow=127.0.0.1, 10.0.0.300\n")
                                 .arg(port)
                                 .toUtf8());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(kalvaro,
                      {QStringLiteral("--workdir"), folder.Path(), QStringLiteral("--minimized")});
        QVERIFY(program.waitForStarted());
        QTcpSocket dvr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                dvr.abort();
                dvr.connectToHost(QHostAddress::LocalHost, port);
                return dvr.waitForConnected(200);
            }(),
            5000);
        QVERIFY(ReceiverFixture::Send(dvr, TestReport().Bytes().repeated(3)));
        // In the journal while the program runs (the export reads beside it).
        const QString csv = folder.Path() + QStringLiteral("/out.csv");
        const auto exportedRows = [&] {
            QProcess exporter;
            exporter.setProcessEnvironment(env);
            exporter.start(kalvaro, {QStringLiteral("--workdir"), folder.Path(),
                                     QStringLiteral("--export-csv"), csv});
            QFile file(csv);
            if (!exporter.waitForFinished(10000) || exporter.exitCode() != 0 ||
                !file.open(QIODevice::ReadOnly))
                return -1;
            return static_cast<int>(file.readAll().count('\n')) - 1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(exportedRows(), 3, 10000);
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray log = program.readAllStandardError();
        QVERIFY2(log.contains("10.0.0.300"), log.constData());
    }

    // The program itself with an open-files limit of 64 and 100 DVRs calling at once: it
    // does not spin while descriptors are short, and once the callers have gone it takes
    // new reports again; the journal has them.
    void descriptorExhaustionIsSurvived() {
        const QString kalvaro = QDir(Helpers()).absoluteFilePath(QStringLiteral("../kalvaro"));
        QVERIFY2(QFileInfo(kalvaro).isExecutable(), qPrintable(kalvaro));
        SettingsFolder folder;
        const quint16 port = FreePort();
        folder.WriteSetupIni(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(port).toUtf8());

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setChildProcessModifier([] {
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        program.start(kalvaro, {QStringLiteral("--workdir"), folder.Path()});
        QVERIFY(program.waitForStarted());
        auto dvr = [port] {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, port);
            return s;
        };
        QTRY_VERIFY_WITH_TIMEOUT(dvr()->waitForConnected(200), 10000);

        std::vector<std::unique_ptr<QTcpSocket>> callers;
        for (int i = 0; i < 100; ++i)
            callers.push_back(dvr());
        QTest::qWait(500);
        const double before = CpuSeconds(program.processId());
        QTest::qWait(2000);
        const double used = CpuSeconds(program.processId()) - before;
        QVERIFY2(used < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 2 s").arg(used)));

        callers.clear();
        QTest::qWait(1000);
        auto last = dvr();
        QVERIFY(last->waitForConnected(5000));
        for (int i = 0; i < 3; ++i)
            last->write(TestReport().Bytes());
        QVERIFY(last->waitForBytesWritten(5000));
        QTest::qWait(2500); // taken, and in the journal (it writes at least every 200 ms)
        program.kill();
        program.waitForFinished();

        const QString csv = folder.Path() + QStringLiteral("/out.csv");
        QProcess exporter;
        exporter.setProcessEnvironment(env);
        exporter.start(kalvaro, {QStringLiteral("--workdir"), folder.Path(),
                                 QStringLiteral("--export-csv"), csv});
        QVERIFY(exporter.waitForFinished(10000));
        QCOMPARE(exporter.exitCode(), 0);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 1 + 3);
    }

    // The program itself with an open-files limit of 64 (23 of them its own, 32 kept for
    // DVRs), 30 DVRs that stay connected and a monitoring program for each report that stays
    // open: a running program costs the program no descriptor, so a new DVR is still
    // accepted and its report launches; nothing aborts.
    void runningProgramsLeaveDescriptorsToTheIntake() {
        const QString kalvaro = QDir(Helpers()).absoluteFilePath(QStringLiteral("../kalvaro"));
        const QString recorder = QDir(Helpers()).absoluteFilePath(QStringLiteral("argv_recorder"));
        QVERIFY2(QFileInfo(kalvaro).isExecutable(), qPrintable(kalvaro));
        SettingsFolder folder;
        QTemporaryDir records;
        const quint16 port = FreePort();
        folder.WriteSetupIni(QStringLiteral("[App Setup]\nport=%1\nautorun=1\nlaunch_interval=0\n"
                                            "program_path=%2\n")
                                 .arg(port)
                                 .arg(recorder)
                                 .toUtf8());
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KALVARO_ARGV_OUT"), records.path() + QLatin1Char('/'));
        env.insert(QStringLiteral("KALVARO_ARGV_STAY"), QStringLiteral("60"));
        program.setProcessEnvironment(env);
        // A small limit, yet room for the program's own descriptors (some 30: the journal's
        // connections, the threads' wake-ups, the display) and for the moment of each start
        // of a program (its pipe), beside the 31 DVRs: what is tested is that the 16 programs
        // that stay open take none of it.
        program.setChildProcessModifier([] {
            const rlimit limit{96, 96};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        program.start(kalvaro, {QStringLiteral("--workdir"), folder.Path()});
        QVERIFY(program.waitForStarted());
        // The monitoring programs run in sessions of their own: end them by their numbers.
        const auto endPrograms = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
            const QStringList names =
                QDir(records.path()).entryList({QStringLiteral("*.rec")}, QDir::Files);
            for (const QString& name : names)
                ::kill(static_cast<pid_t>(name.chopped(4).toLongLong()), SIGTERM);
        });

        auto dvr = [port](int n) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, port);
            if (!s->waitForConnected(5000))
                return std::unique_ptr<QTcpSocket>();
            TestReport report;
            report.address[2] = 1;
            report.address[3] = static_cast<std::uint8_t>(n);
            s->write(report.Bytes());
            s->waitForBytesWritten(5000);
            return s;
        };
        const auto listening = [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        };
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 10000);
        // 30 stay connected; 16 of them report, a DVR of its own each, and each launch stays.
        std::vector<std::unique_ptr<QTcpSocket>> dvrs;
        for (int n = 1; n <= 30; ++n) {
            if (n <= 16) {
                dvrs.push_back(dvr(n));
            } else {
                dvrs.push_back(std::make_unique<QTcpSocket>());
                dvrs.back()->connectToHost(QHostAddress::LocalHost, port);
                QVERIFY(dvrs.back()->waitForConnected(5000));
            }
            QVERIFY(dvrs.back());
        }
        // Four a second: the sixteenth starts after three seconds.
        QTRY_COMPARE_WITH_TIMEOUT(FilesIn(records.path()), 16, 10000);

        auto late = dvr(200);
        QVERIFY(late);
        QTRY_COMPARE_WITH_TIMEOUT(FilesIn(records.path()), 17, 10000);
        QCOMPARE(program.state(), QProcess::Running);
    }
};

QTEST_MAIN(TestIntakeTrust)
#include "tst_intake_trust.moc"
