// One Kalvaro per working folder, with real processes: the probe helper
// (tests/helpers/single_instance_probe.cpp) runs the same start-up step as the
// program.
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// KALVARO_TEST_HELPERS names the folder of the helper; without it the helper is looked for beside
// the test program. The fallback needs the application object, so this is called from the tests
// and not from static initialisers.
QString ProbePath() {
    return QDir(
               qEnvironmentVariable("KALVARO_TEST_HELPERS", QCoreApplication::applicationDirPath()))
        .filePath(QStringLiteral("single_instance_probe"));
}

// A probe on folder, started; its output is read line by line.
std::unique_ptr<QProcess> StartProbe(const QString& folder) {
    // start() returns before the probe is up, so a caller must wait for a line or for the end. The
    // caller owns the process: QProcess kills a child still running when it is destroyed, which
    // also covers a test that stops early at a failed check.
    auto probe = std::make_unique<QProcess>();
    probe->setProgram(ProbePath());
    probe->setArguments({folder});
    // Error output goes straight to the test's own, so standard output holds just the lines that
    // the tests compare exactly.
    probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe->start();
    return probe;
}

// Reads and drops lines until one equals line after trimming. The match is consumed too, so a
// second call for the same word needs the probe to print it again. False means the time ran out or
// the probe ended first.
bool WaitForLine(QProcess& probe, const QByteArray& line, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    QByteArray seen;
    while (clock.elapsed() < timeoutMs) {
        // Buffered lines come before the check for the end, so a word printed just before the
        // probe exits is still found.
        if (probe.canReadLine()) {
            if (probe.readLine().trimmed() == line)
                return true;
            continue;
        }
        if (probe.state() == QProcess::NotRunning)
            return false;
        // Short waits let the loop look at the clock and the process state again; a silent probe
        // overruns timeoutMs by about 100 ms at most.
        probe.waitForReadyRead(100);
    }
    return false;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartActivatesTheFirstAndEnds();
    void anotherFolderRunsBeside();
    void sameFolderByAnotherPathIsTheSameInstance();
    void killedPrimaryDoesNotBlockTheNextStart();
    void inProcessSecondInstanceIsRefusedWhileTheFirstLives();
    void leftoverSocketWithoutLockIsReplaced();

private:
    // Shared by all tests, so each one makes subfolders with names of its own; otherwise it could
    // meet a lock left by another.
    QTemporaryDir m_Dir;
};

void TestSingleInstance::initTestCase() {
    // A failure here makes Qt Test skip the test functions, instead of each one running into its
    // timeout.
    QVERIFY2(QFile::exists(ProbePath()), qPrintable(ProbePath()));
    QVERIFY(m_Dir.isValid());
}

void TestSingleInstance::secondStartActivatesTheFirstAndEnds() {
    const QString folder = m_Dir.filePath(QStringLiteral("site a"));
    QVERIFY(QDir().mkpath(folder));
    auto first = StartProbe(folder);
    // Without this wait the two probes would race for the folder, and either could become the
    // primary.
    QVERIFY(WaitForLine(*first, "primary"));
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral(".kalvaro.lock"))));

    // Three rounds show that the primary goes on answering after its first activation. Each round
    // consumes one "activated" line, so an earlier answer cannot pass for a later one.
    for (int start = 0; start < 3; ++start) {
        auto second = StartProbe(folder);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(second->readAllStandardOutput(), QByteArray("notified\n"));
        QVERIFY2(WaitForLine(*first, "activated"), "the first start was not asked");
    }
    QCOMPARE(first->state(), QProcess::Running);
    first->kill();
    first->waitForFinished();
}

void TestSingleInstance::anotherFolderRunsBeside() {
    const QString a = m_Dir.filePath(QStringLiteral("beside a"));
    const QString b = m_Dir.filePath(QStringLiteral("beside b"));
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    auto first = StartProbe(a);
    QVERIFY(WaitForLine(*first, "primary"));
    auto other = StartProbe(b);
    QVERIFY2(WaitForLine(*other, "primary"), "a different folder was refused");
    QCOMPARE(other->state(), QProcess::Running);
    // These objects never try to become primary; they are made just to ask for the names, while
    // the probes hold both folders.
    QVERIFY(CSingleInstance(a).ServerName() != CSingleInstance(b).ServerName());
    for (auto* p : {first.get(), other.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

// A symbolic link or a "x/../x" path names the same folder and so the same
// program.
void TestSingleInstance::sameFolderByAnotherPathIsTheSameInstance() {
    const QString folder = m_Dir.filePath(QStringLiteral("real"));
    const QString link = m_Dir.filePath(QStringLiteral("link"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(folder, link));
    auto first = StartProbe(folder);
    QVERIFY(WaitForLine(*first, "primary"));
    // For a folder ending in "/real" the second alias ends in "/real/../real/", which tests the
    // parent step and the trailing slash together.
    for (const QString& alias : {link, folder + QStringLiteral("/../real/")}) {
        auto second = StartProbe(alias);
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->readAllStandardOutput(), QByteArray("notified\n"));
        QVERIFY(WaitForLine(*first, "activated"));
    }
    first->kill();
    first->waitForFinished();
}

void TestSingleInstance::killedPrimaryDoesNotBlockTheNextStart() {
    const QString folder = m_Dir.filePath(QStringLiteral("crash"));
    QVERIFY(QDir().mkpath(folder));
    auto first = StartProbe(folder);
    QVERIFY(WaitForLine(*first, "primary"));
    first->kill(); // SIGKILL: no destructor runs, the lock file and the socket stay
    // A killed child keeps its process id until its parent has waited for it, so this comes before
    // the next start.
    QVERIFY(first->waitForFinished());
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral(".kalvaro.lock"))));
    // Both leftovers must be there, or the next start would prove nothing about stale ones. The
    // server name serves as a file path here.
    QVERIFY(QFile::exists(CSingleInstance(folder).ServerName()));

    auto next = StartProbe(folder);
    QVERIFY2(WaitForLine(*next, "primary"), "the stale lock blocked the start");
    // And the new primary is reachable through the name the dead one left.
    auto later = StartProbe(folder);
    QVERIFY(later->waitForFinished(10000));
    QCOMPARE(later->readAllStandardOutput(), QByteArray("notified\n"));
    QVERIFY(WaitForLine(*next, "activated"));
    next->kill();
    next->waitForFinished();
}

// In one process too: the lock is what decides, and it is freed with the object.
void TestSingleInstance::inProcessSecondInstanceIsRefusedWhileTheFirstLives() {
    const QString folder = m_Dir.filePath(QStringLiteral("in process"));
    QVERIFY(QDir().mkpath(folder));
    auto first = std::make_unique<CSingleInstance>(folder);
    QVERIFY(first->TryBecomePrimary());
    // Connected before the asker starts, so its request cannot be missed.
    QSignalSpy activations(first.get(), &CSingleInstance::activationRequested);

    // A second process asks while this one's event loop runs.
    auto asker = StartProbe(folder);
    // The primary lives in this process, so the wait has to keep the event loop turning;
    // waitForFinished, as used with two probes, would block it.
    QTRY_COMPARE_WITH_TIMEOUT(activations.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(asker->state(), QProcess::NotRunning, 10000);
    QCOMPARE(asker->exitCode(), 0);

    CSingleInstance second(folder);
    QVERIFY(!second.TryBecomePrimary());
    // The refusal names the process that holds the folder, which here is the test itself.
    QVERIFY2(second.Error().contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(second.Error()));

    // The second object is still alive at this point but holds nothing, so the first one's end is
    // enough for the third to succeed.
    first.reset();
    CSingleInstance third(folder);
    QVERIFY(third.TryBecomePrimary());
}

// A socket file without a live lock (say, a folder copied with its lock and
// socket gone stale) is not mistaken for a running program.
void TestSingleInstance::leftoverSocketWithoutLockIsReplaced() {
    const QString folder = m_Dir.filePath(QStringLiteral("leftover"));
    QVERIFY(QDir().mkpath(folder));
    const QString name = CSingleInstance(folder).ServerName();
    // An ordinary empty file stands in for the dead socket: the name is taken, but nothing listens
    // there and the folder has no lock.
    QFile junk(name);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.close();

    CSingleInstance instance(folder);
    QVERIFY(instance.TryBecomePrimary());
    // Clearing the leftover away must not be reported as an error either.
    QVERIFY2(instance.Error().isEmpty(), qPrintable(instance.Error()));
    QSignalSpy activations(&instance, &CSingleInstance::activationRequested);
    auto asker = StartProbe(folder);
    // Becoming primary is not enough: a real second start must also get through by the name the
    // junk file had occupied.
    QTRY_COMPARE_WITH_TIMEOUT(activations.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(asker->state(), QProcess::NotRunning, 10000);
    QCOMPARE(asker->exitCode(), 0);
}

// Makes a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
