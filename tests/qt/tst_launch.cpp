// Starting the monitoring program for real: the child processes are the argv_recorder helper,
// which writes down how it was started. First the starter itself, then the launcher that
// decides, from the settings, when to start it.
#include "TestSupport.h"

#include "app/AppSettings.h"
#include "decode/Severity.h"
#include "intake/ReceivedReport.h"
#include "launch/CommandLine.h"
#include "launch/MonitorLauncher.h"
#include "launch/ProcessStarter.h"
#include "receiver/ReceiverSettings.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using Args = std::vector<std::string>;
// Registers Args with the meta-type system so that addColumn can store it in the test tables and
// QFETCH can take it out again.
Q_DECLARE_METATYPE(Args)

namespace {

// What one child reported about its own start. ReadRecording may fill in the leading fields before
// the whole record has arrived, so the other members count only once complete is true.
struct Recording {
    bool complete = false;
    pid_t pid = 0;
    QByteArray stdinTarget;
    QByteArray openDescriptors;
    QByteArray currentDirectory;
    Args args;
};

// Reads the record that argv_recorder writes; complete stays false while it has not arrived.
Recording ReadRecording(const QString& path) {
    Recording recording;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return recording;
    }
    const QByteArray data = file.readAll();
    qsizetype position = 0;
    // Takes the next line and moves position on whether or not the key matches, so the calls below
    // must keep the order of the record: pid, stdin, fds, cwd, argc. For "pid 42" it returns "42";
    // a line with another key gives an empty array. A line still without its newline sets position
    // back to 0, which keeps a cut-off header from counting as complete.
    const auto field = [&](const QByteArray& key) {
        const qsizetype end = data.indexOf('\n', position);
        const QByteArray line = data.mid(position, end - position);
        position = end + 1;
        return line.startsWith(key + ' ') ? line.mid(key.size() + 1) : QByteArray();
    };
    recording.pid = static_cast<pid_t>(field("pid").toLongLong());
    recording.stdinTarget = field("stdin");
    recording.openDescriptors = field("fds");
    recording.currentDirectory = field("cwd");
    const int argc = field("argc").toInt();
    // Arguments are stored as length, colon, bytes, newline, so they may themselves contain
    // newlines and colons. For "3:a b\n" at position 0 the colon is at 1, the length is 3, the
    // argument is "a b" and position moves to 1 + 1 + 3 + 1 = 6.
    for (int i = 0; i < argc; ++i) {
        const qsizetype colon = data.indexOf(':', position);
        if (colon < 0) {
            return recording;
        }
        const qsizetype length = data.mid(position, colon - position).toLongLong();
        recording.args.push_back(data.mid(colon + 1, length).toStdString());
        position = colon + 1 + length + 1;
    }
    // The parse must end exactly at the end of the data. If "5:ab" is all that has arrived,
    // position becomes 8 while the size is 4, so the record is incomplete. The pid test rules out
    // an empty file, where position and size are both 0.
    recording.complete = recording.pid > 0 && position == data.size();
    return recording;
}

// True once pid is no child of ours any more, zombie or not; does not reap it itself.
bool IsReaped(pid_t pid) {
    siginfo_t info{};
    // A running child gives 0 at once because of WNOHANG, and a zombie gives 0 and stays a zombie
    // because of WNOWAIT. Only -1 with ECHILD means that somebody has already collected it; other
    // errors do not count as reaped.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 &&
           errno == ECHILD;
}

} // namespace

// Tests share one temporary directory and one helper program. A test that expects a record first
// takes a path from NextRecordingPath, which puts it in the environment, then starts the child,
// which inherits it, and then polls with WaitForRecording. Taking the path after the start would
// send the record to the previous place.
class TestLaunch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void startsWithExactArguments_data();
    void startsWithExactArguments();
    void hostileArgumentsReachNoShell();
    void childGetsNullStdinNoInheritedDescriptorsAndOurDirectory();
    void parameterTextArrivesAsOneArgumentPerValue_data();
    void parameterTextArrivesAsOneArgumentPerValue();
    void unusableProgramStartsNothing_data();
    void unusableProgramStartsNothing();
    void endedChildrenAreReapedWithoutDisturbingQProcess();
    void runningChildrenHoldNoDescriptor();
    void launcherFollowsAutorun_data();
    void launcherFollowsAutorun();
    void launcherReadsTheSettingsAtEveryLaunch();
    void autorunFollowsTheSeverity_data();
    void autorunFollowsTheSeverity();
    void failedLaunchIsLoggedWithoutThePassword_data();
    void failedLaunchIsLoggedWithoutThePassword();

private:
    // Points the next child's record at a fresh file in the test directory.
    QString NextRecordingPath();
    static bool WaitForRecording(const QString& path, Recording& recording);

    // Absolute, because init() changes the current directory before the tests use it.
    QString m_strRecorder;
    QTemporaryDir m_Dir;
    // Counts up over the whole run and is not reset between tests, so a late child of one test
    // cannot write into the record of the next.
    int m_nRecordings = 0;
};

void TestLaunch::initTestCase() {
    // The environment variable names the directory of the helper; without it the helper is
    // expected beside the test executable.
    QString helpers = qEnvironmentVariable("KALVARO_TEST_HELPERS");
    if (helpers.isEmpty()) {
        helpers = QCoreApplication::applicationDirPath();
    }
    // Made absolute here, while the directory the test was started in is still the current one. A
    // relative helper directory would no longer resolve after init().
    m_strRecorder = QDir(helpers).absoluteFilePath("argv_recorder");
    QVERIFY2(QFileInfo(m_strRecorder).isExecutable(), qPrintable("no helper at " + m_strRecorder));
    QVERIFY(m_Dir.isValid());
}

// QtTest calls this before each test function and each data row, so children start from a known
// directory that the test on the inherited directory can compare with.
void TestLaunch::init() {
    QVERIFY(QDir::setCurrent(m_Dir.path()));
}

QString TestLaunch::NextRecordingPath() {
    const QString path = m_Dir.filePath(QString("argv-%1.txt").arg(++m_nRecordings));
    // Changes the environment of the test process itself, which children started from now on
    // inherit. Children already running keep the path they were started with.
    qputenv("KALVARO_ARGV_OUT", QFile::encodeName(path));
    return path;
}

bool TestLaunch::WaitForRecording(const QString& path, Recording& recording) {
    // Polls for up to 10 seconds while events are processed. Each poll replaces the recording as a
    // whole, so after a timeout it holds the last partial read.
    return QTest::qWaitFor(
        [&] {
            recording = ReadRecording(path);
            return recording.complete;
        },
        10000);
}

void TestLaunch::startsWithExactArguments_data() {
    QTest::addColumn<Args>("args");
    QTest::newRow("none") << Args{};
    QTest::newRow("five values") << Args{"192.168.0.10", "8080", "admin", "1234", "30"};
    QTest::newRow("empty arguments kept") << Args{"", "a", ""};
    QTest::newRow("blanks and newlines") << Args{" ", "a b", "\t", "line1\nline2\n"};
    // The byte 0xff cannot occur in valid UTF-8, so this row fails if arguments take a detour
    // through decoded text instead of being passed on as bytes.
    QTest::newRow("non-ASCII bytes") << Args{"\xea\xb4\x80\xeb\xa6\xac\xec\x9e\x90", "\xff\x01"};
}

void TestLaunch::startsWithExactArguments() {
    QFETCH(Args, args);
    const QString path = NextRecordingPath();
    QVERIFY(StartDetached(m_strRecorder.toStdString(), args));
    Recording recording;
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.args, args);
}

// The first six arguments would each create a marker file if a shell read them, every one through
// a different piece of syntax. The others are quotes, backslashes and patterns that a shell would
// strip or expand. The exact comparison catches changed arguments, the markers catch commands that
// ran.
void TestLaunch::hostileArgumentsReachNoShell() {
    const std::string dir = m_Dir.path().toStdString();
    const Args args{"$(touch " + dir + "/m1)",
                    "`touch " + dir + "/m2`",
                    "; touch " + dir + "/m3",
                    "&& touch " + dir + "/m4",
                    "| touch " + dir + "/m5",
                    "\ntouch " + dir + "/m6",
                    "'\"",
                    "\\",
                    "x\\\"",
                    "*",
                    "~",
                    "$HOME"};
    const QString path = NextRecordingPath();
    QVERIFY(StartDetached(m_strRecorder.toStdString(), args));
    Recording recording;
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.args, args);
    for (const char* marker : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
        QVERIFY2(!QFile::exists(m_Dir.filePath(marker)), marker);
    }
}

void TestLaunch::childGetsNullStdinNoInheritedDescriptorsAndOurDirectory() {
    // A descriptor without close-on-exec, as a socket opened by other code could be.
    const int leaky = open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are expected in the child anyway, so the leak would go unnoticed if this
    // one had landed among them.
    QVERIFY(leaky > 2);
    const QString path = NextRecordingPath();
    const bool started = StartDetached(m_strRecorder.toStdString(), {});
    // Closed before the result is checked, because a failing QVERIFY returns from the function at
    // once and would leave the descriptor open for the later tests.
    close(leaky);
    QVERIFY(started);
    Recording recording;
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.stdinTarget, QByteArray("/dev/null"));
    // Only the three standard descriptors may remain, although the one opened above lacks
    // close-on-exec and would normally survive into the new program.
    QCOMPARE(recording.openDescriptors, QByteArray("0 1 2"));
    QCOMPARE(recording.currentDirectory, QFile::encodeName(QDir::currentPath()));
}

void TestLaunch::parameterTextArrivesAsOneArgumentPerValue_data() {
    QTest::addColumn<Args>("values"); // address, port, user name, password, timeout
    QTest::newRow("plain") << Args{"192.168.0.10", "8080", "admin", "1234", "30"};
    QTest::newRow("empty user and password") << Args{"192.168.0.10", "8080", "", "", "30"};
    QTest::newRow("no timeout") << Args{"192.168.0.10", "8080", "admin", "1234", ""};
    QTest::newRow("user with space") << Args{"10.0.0.1", "80", "John Doe", "pw", "0"};
    QTest::newRow("quotes and backslashes") << Args{"10.0.0.1", "80", "a\\\"b \\", "\"\\\\", "0"};
    QTest::newRow("shell syntax") << Args{"10.0.0.1", "80", "$(rm -rf x); `id`", "a|b && c\nd",
                                          "0"};
}

// A round trip: five values are joined into one text, and StartWithParameterText has to split that
// text into the same five arguments. Each row must supply all five values, as they are indexed
// without a check.
void TestLaunch::parameterTextArrivesAsOneArgumentPerValue() {
    QFETCH(Args, values);
    const std::string text =
        BuildParameterText(values[0], values[1], values[2], values[3], values[4]);
    const QString path = NextRecordingPath();
    QVERIFY(StartWithParameterText(m_strRecorder.toStdString(), text));
    Recording recording;
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.args, values); // empty ones in their places
}

void TestLaunch::unusableProgramStartsNothing_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing file") << m_Dir.filePath("no-such-program");
    QTest::newRow("directory") << m_Dir.path();

    // Without an execute bit: refused even to root.
    const QString plain = m_Dir.filePath("plain-file");
    QFile plainFile(plain);
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    // The file has a valid interpreter line, so the missing execute bit is the only thing that
    // keeps it from running. If it ran all the same, ran-plain would appear.
    plainFile.write("#!/bin/sh\ntouch " + QFile::encodeName(m_Dir.filePath("ran-plain")) + "\n");
    plainFile.close();
    QTest::newRow("not executable") << plain;

    // Executable but with no interpreter line: a shell would run it, exec refuses it.
    const QString script = m_Dir.filePath("bare-script");
    QFile scriptFile(script);
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    // Creates ran-script if something falls back to a shell after exec has refused the file.
    scriptFile.write("touch " + QFile::encodeName(m_Dir.filePath("ran-script")) + "\n");
    scriptFile.close();
    QVERIFY(scriptFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
    QTest::newRow("script without interpreter line") << script;
}

void TestLaunch::unusableProgramStartsNothing() {
    QFETCH(QString, program);
    // Both ways of starting must report the failure through their return value, so a failed exec
    // has to be known to the caller before the call returns.
    QVERIFY(!StartDetached(program.toStdString(), {"arg"}));
    QVERIFY(!StartWithParameterText(program.toStdString(), "1.2.3.4 80 u p 0"));
    // Give anything that might have started a moment to show itself.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_Dir.filePath("ran-plain")));
    QVERIFY(!QFile::exists(m_Dir.filePath("ran-script")));
}

void TestLaunch::endedChildrenAreReapedWithoutDisturbingQProcess() {
    // A QProcess child runs alongside: the reaper must leave it to QProcess.
    QProcess ownProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A record path of its own, set only in this child's environment, because NextRecordingPath
    // changes the variable of the whole process for the ten children below.
    environment.insert("KALVARO_ARGV_OUT", m_Dir.filePath("qprocess.txt"));
    ownProcess.setProcessEnvironment(environment);
    ownProcess.start(m_strRecorder, {"from", "QProcess"});
    QVERIFY(ownProcess.waitForStarted());

    std::vector<QString> paths;
    // All ten are started before the first is waited for, so several may end close together and
    // still have to be collected one by one.
    for (int i = 0; i < 10; ++i) {
        paths.push_back(NextRecordingPath());
        QVERIFY(StartDetached(m_strRecorder.toStdString(), {std::to_string(i)}));
    }
    for (const QString& path : paths) {
        Recording recording;
        QVERIFY(WaitForRecording(path, recording));
        QVERIFY(recording.pid > 0);
        // The record is written while the child still runs, so its end and its reaping can come a
        // little later; hence the polling instead of a single check.
        QTRY_VERIFY2(IsReaped(recording.pid), qPrintable(QString::number(recording.pid)));
    }

    // Usually it has ended while the loop above ran, so wait through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(ownProcess.state(), QProcess::NotRunning, 10000);
    // A normal exit with code 0 shows that QProcess collected the status itself. Had the reaper
    // waited for every child, that status would have been lost to it.
    QCOMPARE(ownProcess.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ownProcess.exitCode(), 0);
    QCOMPARE(ReadRecording(m_Dir.filePath("qprocess.txt")).args, (Args{"from", "QProcess"}));
}

// Monitoring programs may stay open for hours: while they run, this process holds nothing
// for them that the intake's descriptor budget would have to leave room for, and they are
// still reaped as soon as they end.
void TestLaunch::runningChildrenHoldNoDescriptor() {
    const auto openDescriptors = [] {
        // Links to pipes and sockets lead to no real path, so QDir lists them only with the System
        // filter. The listing itself needs a descriptor too, but that is the same in both counts
        // and cancels out.
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    // Inherited by the children so that they stay open after writing their record. The guard takes
    // it back even when a check fails early, otherwise children of later tests would linger as
    // well.
    qputenv("KALVARO_ARGV_STAY", "60");
    const auto stayNoLonger = qScopeGuard([] { qunsetenv("KALVARO_ARGV_STAY"); });
    std::vector<pid_t> children;
    // Contains no QVERIFY, which would return only from the lambda. A start that fails adds no
    // pid, and the size checks below notice it.
    const auto start = [&] {
        const QString path = NextRecordingPath();
        Recording recording;
        if (StartDetached(m_strRecorder.toStdString(), {}) && WaitForRecording(path, recording))
            children.push_back(recording.pid);
    };
    // Ends the children still listed when a failed check leaves the function early.
    const auto endChildren = qScopeGuard([&] {
        for (const pid_t pid : children)
            ::kill(pid, SIGTERM);
    });
    start(); // the first start sets the reaper up
    QCOMPARE(children.size(), 1u);
    // Taken after the first start, so whatever the reaper keeps open for good is part of the
    // baseline. The eight further children, nine in all, must add nothing to it.
    const auto before = openDescriptors();
    for (int i = 0; i < 8; ++i)
        start();
    QCOMPARE(children.size(), 9u);
    QCOMPARE(openDescriptors(), before);

    for (const pid_t pid : children)
        QCOMPARE(::kill(pid, SIGTERM), 0);
    // Reaped when they end, not at some later round.
    for (const pid_t pid : children)
        QTRY_VERIFY_WITH_TIMEOUT(IsReaped(pid), 2000);
    // These pids are reaped and the system may give them to other processes, so the guard must
    // find none left to signal.
    children.clear();
}

namespace {

// The DVR of the launcher tests, as its reports name it.
const Args kTargetArgs = {"192.0.2.10", "9000", "guest user", "p\"w $(id)"};

LaunchTarget Target() {
    return {kTargetArgs[0], kTargetArgs[1], kTargetArgs[2], kTargetArgs[3]};
}

// Address and port are written out as numbers and must be kept equal to the first two entries of
// kTargetArgs, because the tests compare the started arguments with those.
ReceivedReport ReportFromTarget() {
    ReportFields fields;
    fields.dvrAddress = {192, 0, 2, 10};
    fields.dvrPort = 9000;
    fields.userName = kTargetArgs[2];
    fields.password = kTargetArgs[3];
    ReceivedReport report;
    report.report = BuildEventReport(fields);
    report.seq = 1;
    report.peerAddress = {127, 0, 0, 1}; // not the DVR to launch for
    report.peerPort = 40000;
    return report;
}

// The extra lines land in the same section and each needs its own newline. An empty program leaves
// the key in place without a value.
QByteArray Settings(const QString& program, const QString& lines) {
    return ("[App Setup]\nprogram_path=" + program + "\n" + lines).toUtf8();
}

} // namespace

// Which trigger starts the program: a report only with autorun on, a popup click only
// with it off, "Run" always.
void TestLaunch::launcherFollowsAutorun_data() {
    QTest::addColumn<QString>("autorunLine");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("starts");
    QTest::newRow("autorun on: a report starts the program") << "autorun=1\n"
                                                             << "report" << true;
    QTest::newRow("autorun off: a report starts nothing") << "autorun=0\n"
                                                          << "report" << false;
    QTest::newRow("no autorun key is on: a report starts the program") << ""
                                                                       << "report" << true;
    // Only 0 switches autorun off; another text such as "no" leaves it on, just like a missing
    // key.
    QTest::newRow("autorun no is on: a report starts the program") << "autorun=no\n"
                                                                   << "report" << true;
    QTest::newRow("autorun on: a popup click starts nothing") << "autorun=1\n"
                                                              << "popup" << false;
    QTest::newRow("autorun off: a popup click starts the program") << "autorun=0\n"
                                                                   << "popup" << true;
    QTest::newRow("autorun on: Run starts the program") << "autorun=1\n"
                                                        << "run" << true;
    QTest::newRow("autorun off: Run starts the program") << "autorun=0\n"
                                                         << "run" << true;
}

void TestLaunch::launcherFollowsAutorun() {
    QFETCH(QString, autorunLine);
    QFETCH(QString, trigger);
    QFETCH(bool, starts);
    SettingsFolder folder(Settings(m_strRecorder, "timeout=30\n" + autorunLine));
    CAppSettings settings(folder.SettingsPath());
    // The launcher gets a function instead of fixed options. It refers to settings, which
    // therefore has to be declared first and outlive the launcher.
    CMonitorLauncher launcher([&settings] { return LaunchOptionsFromSettings(settings); });
    QCOMPARE(launcher.IsAutoRun(), autorunLine != QLatin1String("autorun=0\n"));

    const QString path = NextRecordingPath();
    if (trigger == QLatin1String("report"))
        launcher.OnReportArrived(ReportFromTarget());
    else if (trigger == QLatin1String("popup"))
        launcher.OnPopupClick(Target());
    else
        launcher.OnRun(Target());
    if (starts) {
        Recording recording;
        QVERIFY(WaitForRecording(path, recording));
        // The four target values are followed by the timeout from the settings, so "30" comes
        // last. For a report this also shows that the address was taken from its content and not
        // from the peer.
        Args expected = kTargetArgs;
        expected.push_back("30");
        QCOMPARE(recording.args, expected);
    } else {
        // That nothing starts can only be observed by waiting a while; 300 ms gives an unwanted
        // child time to leave its record.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(path));
    }
}

// A change of the settings file counts from the next launch on, without a new launcher.
void TestLaunch::launcherReadsTheSettingsAtEveryLaunch() {
    SettingsFolder folder(Settings(m_strRecorder, "timeout=30\nautorun=1\n"));
    CAppSettings settings(folder.SettingsPath());
    CMonitorLauncher launcher([&settings] { return LaunchOptionsFromSettings(settings); });
    QString path = NextRecordingPath();
    QVERIFY(launcher.RunMonitoringProgram(Target()));
    Recording recording;
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.args.back(), std::string("30"));

    // Rewrites the file under the same settings object and launcher. The new timeout and the
    // switched-off autorun must both take effect without either being rebuilt.
    folder.WriteSetupIni(Settings(m_strRecorder, "timeout=0\nautorun=0\n"));
    QVERIFY(!launcher.IsAutoRun());
    // The report gets a path of its own, so a start it should not cause can be told apart from the
    // popup click's, which is expected now that autorun is off.
    const QString reportPath = NextRecordingPath();
    launcher.OnReportArrived(ReportFromTarget());
    path = NextRecordingPath();
    launcher.OnPopupClick(Target());
    QVERIFY(WaitForRecording(path, recording));
    QCOMPARE(recording.args.back(), std::string("0"));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(reportPath));
}

// autorun_severity: reports start the program only for events at or above it; a popup click
// starts it for the events autorun left alone. Each report names a DVR of its own, so the
// launch interval holds none back; the last start, by "Run", is the sentinel after which
// every start asked for before it has been recorded.
void TestLaunch::autorunFollowsTheSeverity_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QStringList>("started"); // of info (.1), alarm (.2) and critical (.3)
    const QStringList all = {"10.9.0.1", "10.9.0.2", "10.9.0.3"};
    // A null string means that no autorun_severity line is written at all.
    QTest::newRow("missing: every event") << QString() << "report" << all;
    QTest::newRow("info: every event") << "info"
                                       << "report" << all;
    QTest::newRow("alarm: alarm and critical") << "alarm"
                                               << "report" << QStringList{"10.9.0.2", "10.9.0.3"};
    QTest::newRow("critical: critical only") << "critical"
                                             << "report" << QStringList{"10.9.0.3"};
    QTest::newRow("any case") << " Critical "
                              << "report" << QStringList{"10.9.0.3"};
    // The misspelling is intended: an unknown word has to act like a missing key, so that a typing
    // error does not silently keep events from starting the program.
    QTest::newRow("not a severity: every event") << "critcal"
                                                 << "report" << all;
    QTest::newRow("critical: a click starts what autorun left")
        << "critical"
        << "popup" << QStringList{"10.9.0.1", "10.9.0.2"};
    QTest::newRow("info: a click starts nothing") << "info"
                                                  << "popup" << QStringList{};
}

void TestLaunch::autorunFollowsTheSeverity() {
    QFETCH(QString, setting);
    QFETCH(QString, trigger);
    QFETCH(QStringList, started);
    SettingsFolder folder(Settings(
        m_strRecorder, "autorun=1\nlaunch_interval=0\n" +
                           (setting.isNull() ? QString() : "autorun_severity=" + setting + "\n")));
    CAppSettings settings(folder.SettingsPath());
    // The options function hands out a pointer to this table, so it must live as long as the
    // launcher.
    const CSeverityTable severities; // the built-in table
    CMonitorLauncher launcher([&] { return LaunchOptionsFromSettings(settings, &severities); });
    QTemporaryDir records;
    // The path ends in a slash and names a directory, in which each start leaves a .rec file of
    // its own. One shared file could not show how many programs were started.
    qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));

    // Power on (info), motion (alarm), HDD full (critical).
    const std::uint32_t codes[] = {0x01010001u, 0x07030002u, 0x07040004u};
    std::vector<ReceivedReport> reports;
    for (int i = 0; i < 3; ++i) {
        ReportFields fields;
        fields.code = codes[i];
        fields.dvrAddress = {10, 9, 0, static_cast<std::uint8_t>(i + 1)};
        fields.dvrPort = 9000;
        ReceivedReport report;
        report.report = BuildEventReport(fields);
        report.seq = static_cast<quint64>(i + 1);
        report.peerAddress = {127, 0, 0, 1};
        reports.push_back(report);
    }
    if (trigger == QLatin1String("report")) {
        launcher.OnReportsArrived(ReportSpan(reports.data(), reports.size()));
    } else {
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(m_Dir.filePath("ignored.txt")));
        launcher.OnReportsArrived(ReportSpan(reports.data(), reports.size()));
        // What the reports started went elsewhere; the clicks' starts are counted.
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));
        for (int i = 0; i < 3; ++i)
            launcher.OnPopupClick(
                {QStringLiteral("10.9.0.%1").arg(i + 1).toStdString(), "9000", "", ""}, codes[i]);
    }
    launcher.OnRun({"192.0.2.99", "9000", "", ""});

    const auto recorded = [&] {
        QStringList addresses;
        for (const QString& name : QDir(records.path()).entryList({"*.rec"}, QDir::Files)) {
            QFile file(records.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            for (const char* address : {"10.9.0.1", "10.9.0.2", "10.9.0.3", "192.0.2.99"})
                if (text.contains(QByteArray(":") + address + "\n"))
                    addresses << QString::fromLatin1(address);
        }
        addresses.sort();
        return addresses;
    };
    QStringList expected = started;
    expected << QStringLiteral("192.0.2.99");
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), expected, 10000);
    // The directory it names is removed when records goes out of scope.
    qunsetenv("KALVARO_ARGV_OUT");
}

void TestLaunch::failedLaunchIsLoggedWithoutThePassword_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("warningPart");
    QTest::newRow("no program set up") << QString() << "No monitoring program";
    QTest::newRow("a program that is not there")
        << m_Dir.filePath("no-such-viewer") << "no-such-viewer";
}

void TestLaunch::failedLaunchIsLoggedWithoutThePassword() {
    QFETCH(QString, program);
    QFETCH(QString, warningPart);
    SettingsFolder folder(Settings(program, "timeout=30\n"));
    CAppSettings settings(folder.SettingsPath());
    CMonitorLauncher launcher([&settings] { return LaunchOptionsFromSettings(settings); });
    // Created just before the launch, so that the log examined below belongs to this attempt.
    LogCapture log;
    QVERIFY(!launcher.RunMonitoringProgram(Target()));
    const QStringList warnings = log.Warnings("kalvaro.launch");
    // One failed launch gives exactly one warning, which has to name both the cause and the DVR
    // concerned.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(warningPart), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains("192.0.2.10"), qPrintable(warnings.first()));
    // Searches everything captured, not only the launch category, so the password must not turn up
    // in messages from other parts either.
    QVERIFY2(!log.All().contains(QString::fromStdString(kTargetArgs[3])), qPrintable(log.All()));
}

// Supplies a main() with a QCoreApplication, which gives the polling its event loop and
// initTestCase its application directory without needing a display.
QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
