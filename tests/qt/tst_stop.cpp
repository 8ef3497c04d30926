// How the real program ends when it is told to stop from outside: by a signal (a service
// manager's stop, Ctrl+C, a closed terminal) and by its display going away (the X server gone at
// logout). Nothing the program had taken from a DVR may be lost on the way out.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kReports = 10'000;

QString Program() {
    return QDir(qEnvironmentVariable("KALVARO_TEST_HELPERS")).absoluteFilePath("../kalvaro");
}

// Rows in the journal of folder, by the program's own export; -1 when it fails.
int JournalRows(const QString& folder) {
    const QString csv = QDir(folder).filePath(QStringLiteral("rows.csv"));
    QProcess exporter;
    exporter.start(Program(),
                   {QStringLiteral("--workdir"), folder, QStringLiteral("--export-csv"), csv});
    if (!exporter.waitForFinished(30000) || exporter.exitCode() != 0)
        return -1;
    QFile file(csv);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(file.readAll().count('\n')) - 1; // without the header
}

class RunningKalvaro {
public:
    explicit RunningKalvaro(const QProcessEnvironment& env,
                            QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
        : m_nPort(FreePort()) {
        m_Folder.WriteSetupIni(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(m_nPort).toUtf8());
        m_Process.setProcessEnvironment(env);
        m_Process.setProcessChannelMode(channels);
        m_Process.start(Program(), {QStringLiteral("--workdir"), m_Folder.Path()});
    }
    ~RunningKalvaro() {
        m_Process.kill();
        m_Process.waitForFinished();
    }

    // Connects as a DVR once the program listens, sends the reports and waits until the
    // program has read every byte (they are then the program's to keep, in memory at first).
    bool SendReports(int count) {
        QTcpSocket dvr;
        QElapsedTimer clock;
        clock.start();
        do {
            dvr.connectToHost(QHostAddress::LocalHost, m_nPort);
            if (dvr.waitForConnected(200))
                break;
            dvr.abort();
            QTest::qWait(50);
        } while (clock.elapsed() < 20000);
        if (dvr.state() != QAbstractSocket::ConnectedState)
            return false;
        dvr.write(TestReport().Bytes().repeated(count));
        while (dvr.bytesToWrite() > 0 && dvr.waitForBytesWritten(5000)) {
        }
        [&] { QTRY_COMPARE_WITH_TIMEOUT(UnreadBytesAt(m_nPort), 0, 10000); }();
        return dvr.bytesToWrite() == 0 && !QTest::currentTestFailed();
    }

    QProcess& Process() { return m_Process; }
    QString Folder() const { return m_Folder.Path(); }

private:
    quint16 m_nPort;
    SettingsFolder m_Folder;
    QProcess m_Process;
};

} // namespace

class TestStop : public QObject {
    Q_OBJECT

private slots:
    void stopSignalEndsCleanlyWithEverythingWritten_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void stopSignalEndsCleanlyWithEverythingWritten() {
        QFETCH(int, signal);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        RunningKalvaro kalvaro(env);
        QVERIFY(kalvaro.Process().waitForStarted());
        QVERIFY(kalvaro.SendReports(kReports));
        // At once: some reports are still the reader's (waiting for their hand-over), the rest
        // wait in the journal's memory for its next write.
        QCOMPARE(::kill(static_cast<pid_t>(kalvaro.Process().processId()), signal), 0);

        QVERIFY(kalvaro.Process().waitForFinished(20000));
        QCOMPARE(kalvaro.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(kalvaro.Process().exitCode(), 0);
        const QDir folder(kalvaro.Folder());
        QVERIFY(!folder.exists(QStringLiteral(".kalvaro.lock"))); // released

        // kalvaro.db alone is the whole journal: a copy of it without its -wal has every row.
        QTemporaryDir copy;
        QVERIFY(QFile::copy(folder.filePath(QStringLiteral("kalvaro.db")),
                            QDir(copy.path()).filePath(QStringLiteral("kalvaro.db"))));
        QCOMPARE(JournalRows(copy.path()), kReports);
        QCOMPARE(JournalRows(folder.path()), kReports);
    }

    // A stop signal while the journal's file is held by another program: the events that wait
    // are lost, and the log says which.
    void stopSignalLogsTheEventsItLoses() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        RunningKalvaro kalvaro(env, QProcess::SeparateChannels);
        QVERIFY(kalvaro.Process().waitForStarted());
        const QByteArray path =
            QFile::encodeName(QDir(kalvaro.Folder()).filePath(QStringLiteral("kalvaro.db")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromLocal8Bit(path)), 20000);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(path.constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        const auto closeOther = qScopeGuard([&] { sqlite3_close_v2(other); });
        sqlite3_busy_timeout(other, 5000);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(kalvaro.SendReports(1000));
        // The journal has tried them (and found the file locked): they wait in its memory.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += kalvaro.Process().readAllStandardError()).contains("locked by another program"),
            20000);
        QCOMPARE(::kill(static_cast<pid_t>(kalvaro.Process().processId()), SIGTERM), 0);
        QVERIFY(kalvaro.Process().waitForFinished(20000));
        QCOMPARE(kalvaro.Process().exitCode(), 0);
        log += kalvaro.Process().readAllStandardError();
        QVERIFY2(log.contains("1000 events (No. 1 to 1000) will never be written to the journal"),
                 log.constData());
    }

    // The display's end makes Qt end the process at once (exit status 1); the journal is still
    // written before it goes.
    void lostDisplayStillWritesTheJournal() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QProcess display;
        // The server picks a free display and writes its number to the given descriptor.
        display.start(xvfb,
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(display.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(display.canReadLine(), 10000);
        const QString number = QString::fromLatin1(display.readLine().trimmed());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
        RunningKalvaro kalvaro(env);
        QVERIFY(kalvaro.Process().waitForStarted());
        QVERIFY(kalvaro.SendReports(kReports));
        display.kill();
        QVERIFY(display.waitForFinished(10000));

        QVERIFY(kalvaro.Process().waitForFinished(20000));
        QCOMPARE(JournalRows(kalvaro.Folder()), kReports);
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "tst_stop.moc"
