// The receiver as a service (kalvaro --service), run for real as a child process: without a
// display, fed by the DVR simulator, stopped by SIGTERM; beside another start on its folder;
// and the systemd unit the package installs for it.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <mosquitto.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

QString Helpers() {
    return qEnvironmentVariable("KALVARO_TEST_HELPERS");
}
QString Program() {
    return QDir(Helpers()).absoluteFilePath(QStringLiteral("../kalvaro"));
}
QString Simulator() {
    return QDir(Helpers()).absoluteFilePath(QStringLiteral("../kalvaro-dvrsim"));
}

// The environment of a server with no desktop: no display of any kind, no platform chosen.
QProcessEnvironment Headless() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JOURNAL_STREAM",
                             "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"})
        env.remove(QString::fromLatin1(name));
    return env;
}

bool Listens(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Events in the journal file, all and distinct by their report, and those marked as a launch
// held back; {-1, -1, -1} when the file cannot be read.
struct JournalCounts {
    qint64 rows = -1, distinctReports = -1, launchMarks = -1;
};
JournalCounts CountJournal(const QString& dbPath) {
    JournalCounts counts;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(dbPath);
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*), count(DISTINCT report), count(launch) FROM events",
                               -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            counts.rows = sqlite3_column_int64(query, 0);
            counts.distinctReports = sqlite3_column_int64(query, 1);
            counts.launchMarks = sqlite3_column_int64(query, 2);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close_v2(db);
    return counts;
}

// A started kalvaro with its standard error kept.
class Kalvaro {
public:
    Kalvaro(const QString& folder, bool service, const QProcessEnvironment& env) {
        m_Process.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--workdir"), folder};
        if (service)
            args.prepend(QStringLiteral("--service"));
        m_Process.start(Program(), args);
    }
    ~Kalvaro() {
        if (m_Process.state() != QProcess::NotRunning) {
            m_Process.kill();
            m_Process.waitForFinished();
        }
    }

    QProcess& Process() { return m_Process; }
    bool Terminate() { return ::kill(static_cast<pid_t>(m_Process.processId()), SIGTERM) == 0; }
    // All it wrote to stderr so far.
    QString Log() {
        m_strLog += QString::fromLocal8Bit(m_Process.readAllStandardError());
        return m_strLog;
    }
    // Waits until stderr holds needle or the program ends.
    bool WaitForLog(const QString& needle, int timeoutMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!Log().contains(needle)) {
            if (m_Process.state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
                return Log().contains(needle);
            m_Process.waitForReadyRead(100);
        }
        return true;
    }

private:
    QProcess m_Process;
    QString m_strLog;
};

// A mosquitto broker of the test's own on 127.0.0.1, and a subscriber counting the event
// messages on it.
class Broker {
public:
    Broker() : m_nPort(FreePort()) {
        QByteArray conf = "listener " + QByteArray::number(m_nPort) +
                          " 127.0.0.1\nallow_anonymous true\npersistence false\n";
        if (::geteuid() == 0)
            conf += "user root\n";
        QFile file(m_Dir.filePath(QStringLiteral("mosquitto.conf")));
        if (file.open(QIODevice::WriteOnly))
            file.write(conf);
        file.close();
        m_Process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_Process.start(QStandardPaths::findExecutable(
                            QStringLiteral("mosquitto"),
                            {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}),
                        {QStringLiteral("-c"), file.fileName()});
        mosquitto_lib_init();
        m_pMosq = mosquitto_new(nullptr, true, this);
        mosquitto_reconnect_delay_set(m_pMosq, 1, 1, false);
        mosquitto_connect_callback_set(m_pMosq, [](mosquitto* m, void*, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, "#", 1);
        });
        mosquitto_subscribe_callback_set(m_pMosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Broker*>(self)->m_bSubscribed = true;
        });
        mosquitto_message_callback_set(m_pMosq,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           if (QByteArray(m->topic).endsWith("/event"))
                                               ++static_cast<Broker*>(self)->m_nEvents;
                                       });
        mosquitto_loop_start(m_pMosq);
    }
    ~Broker() {
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop_stop(m_pMosq, false);
        mosquitto_destroy(m_pMosq);
        m_Process.kill();
        m_Process.waitForFinished();
    }
    // Connects the subscriber once the broker listens; true when it is subscribed.
    bool Subscribe() {
        return QTest::qWaitFor(
            [this] {
                if (!m_bConnecting && Listens(m_nPort))
                    m_bConnecting = mosquitto_connect_async(m_pMosq, "127.0.0.1", m_nPort, 30) ==
                                    MOSQ_ERR_SUCCESS;
                return m_bSubscribed.load();
            },
            20000);
    }
    quint16 Port() const { return m_nPort; }
    int Events() const { return m_nEvents; }

private:
    QTemporaryDir m_Dir;
    QProcess m_Process;
    quint16 m_nPort;
    mosquitto* m_pMosq = nullptr;
    bool m_bConnecting = false;
    std::atomic<bool> m_bSubscribed{false};
    std::atomic<int> m_nEvents{0};
};

QString IniFor(quint16 port, const QString& recorder) {
    return QStringLiteral("[App Setup]\nport=%1\noncerun=0\nautorun=1\nlaunch_interval=0\n"
                          "program_path=%2\n")
        .arg(port)
        .arg(recorder);
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const QString& path : {Program(), Simulator()})
            QVERIFY2(QFileInfo(path).isExecutable(), qPrintable(path));
    }

    // The service runs where no display is, takes every report of many DVRs into the journal,
    // starts no monitoring program although autorun is on, and on SIGTERM writes what it
    // holds, checkpoints the journal, releases the folder and ends with 0. The window, run the
    // same way, starts the program: the settings would launch it.
    void journalsEveryReportAndEndsOnSigterm_data() {
        QTest::addColumn<bool>("service");
        QTest::newRow("service") << true;
        QTest::newRow("window, for comparison") << false;
    }
    void journalsEveryReportAndEndsOnSigterm() {
        QFETCH(bool, service);
        constexpr int kConnections = 16;
        constexpr int kPerConnection = 500;
        const quint16 port = FreePort();
        SettingsFolder folder;
        QTemporaryDir records;
        folder.WriteSetupIni(
            IniFor(port, QDir(Helpers()).absoluteFilePath(QStringLiteral("argv_recorder")))
                .toUtf8());
        QProcessEnvironment env = Headless();
        env.insert(QStringLiteral("KALVARO_ARGV_OUT"), records.path() + QLatin1Char('/'));
        if (!service)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        Kalvaro kalvaro(folder.Path(), service, env);
        QVERIFY(kalvaro.Process().waitForStarted());
        if (service)
            QVERIFY2(kalvaro.WaitForLog(QStringLiteral("Listening for DVRs on port %1").arg(port)),
                     qPrintable(kalvaro.Log()));
        else
            QTRY_VERIFY_WITH_TIMEOUT(Listens(port), 20000);

        QProcess dvrs;
        dvrs.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dvrs.start(Simulator(), {QStringLiteral("--port"), QString::number(port),
                                 QStringLiteral("--connections"), QString::number(kConnections),
                                 QStringLiteral("--count"), QString::number(kPerConnection),
                                 QStringLiteral("--unique-users")});
        QVERIFY(dvrs.waitForFinished(60000));
        QCOMPARE(dvrs.exitCode(), 0);
        // Every byte is the program's now (read off the sockets, perhaps not yet handed on).
        QTRY_COMPARE_WITH_TIMEOUT(UnreadBytesAt(port), 0, 20000);
        if (!service)
            QTRY_VERIFY_WITH_TIMEOUT(!QDir(records.path()).isEmpty(), 20000);

        QVERIFY(kalvaro.Terminate());
        QVERIFY(kalvaro.Process().waitForFinished(30000));
        QCOMPARE(kalvaro.Process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(kalvaro.Process().exitCode() == 0, qPrintable(kalvaro.Log()));
        QVERIFY(!QFile::exists(QDir(folder.Path()).filePath(QStringLiteral(".kalvaro.lock"))));

        // kalvaro.db alone, without its -wal, holds every report once.
        const QString db = QDir(folder.Path()).filePath(QStringLiteral("kalvaro.db"));
        QVERIFY(!QFileInfo(db + QStringLiteral("-wal")).size());
        const JournalCounts counts = CountJournal(db);
        QCOMPARE(counts.rows, kConnections * kPerConnection);
        QCOMPARE(counts.distinctReports, counts.rows);
        if (!service)
            return;
        QCOMPARE(counts.launchMarks, 0);
        QVERIFY2(QDir(records.path()).isEmpty(),
                 qPrintable(QDir(records.path()).entryList(QDir::Files).join(' ')));
        QVERIFY2(kalvaro.Log().contains(QStringLiteral("kalvaro.app: Ending on SIGTERM")),
                 qPrintable(kalvaro.Log()));
    }

    // The service publishes every event to the broker setup.ini names, as the window does.
    void publishesToTheBroker() {
        constexpr int kReports = 300;
        Broker broker;
        QVERIFY(broker.Subscribe());
        const quint16 port = FreePort();
        SettingsFolder folder(QStringLiteral("[App Setup]\nport=%1\nmqtt=127.0.0.1:%2\n")
                                  .arg(port)
                                  .arg(broker.Port())
                                  .toUtf8());
        Kalvaro kalvaro(folder.Path(), true, Headless());
        QVERIFY(kalvaro.Process().waitForStarted());
        QVERIFY2(kalvaro.WaitForLog(QStringLiteral("Listening for DVRs")),
                 qPrintable(kalvaro.Log()));
        QCOMPARE(QProcess::execute(Simulator(),
                                   {QStringLiteral("--port"), QString::number(port),
                                    QStringLiteral("--connections"), QStringLiteral("3"),
                                    QStringLiteral("--count"), QString::number(kReports / 3),
                                    QStringLiteral("--unique-users")}),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(broker.Events(), kReports, 20000);
        QVERIFY(kalvaro.Terminate());
        QVERIFY(kalvaro.Process().waitForFinished(20000));
        QVERIFY2(kalvaro.Process().exitCode() == 0, qPrintable(kalvaro.Log()));
    }

    // One program per folder: a second service there ends at once with 1, saying who holds
    // the folder (at the error's priority, for the journal it writes to under systemd); a
    // window started there is told the folder's program is a service. The first runs on.
    void secondStartBesideAServiceEnds_data() {
        QTest::addColumn<bool>("service");
        QTest::newRow("a second service") << true;
        QTest::newRow("a window") << false;
    }
    void secondStartBesideAServiceEnds() {
        QFETCH(bool, service);
        const quint16 port = FreePort();
        SettingsFolder folder(QStringLiteral("[App Setup]\nport=%1\n").arg(port).toUtf8());
        Kalvaro first(folder.Path(), true, Headless());
        QVERIFY(first.Process().waitForStarted());
        QVERIFY2(first.WaitForLog(QStringLiteral("Listening for DVRs")), qPrintable(first.Log()));
        const QString holder =
            QStringLiteral("Kalvaro (process %1 on ").arg(first.Process().processId());

        QProcessEnvironment env = Headless();
        if (service)
            env.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:1234"));
        else
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Kalvaro second(folder.Path(), service, env);
        QVERIFY(second.Process().waitForStarted());
        if (service) {
            QVERIFY(second.Process().waitForFinished(20000));
            QCOMPARE(second.Process().exitCode(), 1);
            const QString said = second.Log();
            QVERIFY2(said.startsWith(
                         QStringLiteral("<3>kalvaro.app: Cannot start in this folder: ") + holder),
                     qPrintable(said));
        } else {
            // Its error box waits for an answer that never comes here.
            QVERIFY2(second.WaitForLog(QStringLiteral("It runs as a service, without a window")),
                     qPrintable(second.Log()));
            QVERIFY2(second.Log().contains(holder), qPrintable(second.Log()));
        }

        QVERIFY(Listens(port));
        QCOMPARE(first.Process().state(), QProcess::Running);
        QVERIFY(first.Terminate());
        QVERIFY(first.Process().waitForFinished(20000));
        QCOMPARE(first.Process().exitCode(), 0);
    }

    // The unit the package installs passes systemd's own check (the copy beside the tests
    // names the program just built, which systemd-analyze looks for).
    void systemdUnitVerifies() {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed (Debian package systemd)");
        const QString unit =
            QDir(Helpers()).absoluteFilePath(QStringLiteral("kalvaro-receiver.service"));
        QFile file(unit);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(unit));
        QVERIFY(file.readAll().contains(
            "\nExecStart=" + QFile::encodeName(QFileInfo(Program()).canonicalFilePath()) +
            " --service --workdir /var/lib/kalvaro\n"));

        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        // The manual page is installed with the package, not beside the build.
        verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), unit});
        QVERIFY(verify.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(verify.readAll());
        QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0,
                 qPrintable(said));
        // A setting systemd cannot read is only a warning: none may be given.
        QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
