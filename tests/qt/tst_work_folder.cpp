// The real program started on working folders as sites have them: a setup.ini that a
// Windows tool wrote in UTF-16, and a folder that takes no new file.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Program() {
    return QDir(qEnvironmentVariable("KALVARO_TEST_HELPERS")).absoluteFilePath("../kalvaro");
}

// The bytes of text in UTF-16 LE with its byte order mark, as Windows tools write it.
QByteArray Utf16Le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

bool Listens(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Waits until the program's standard error holds needle or the program ends; returns all
// it wrote there.
QString WaitForStderr(QProcess& process, const QString& needle, int timeoutMs = 20000) {
    QString seen;
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(needle) && clock.elapsed() < timeoutMs) {
        if (process.state() == QProcess::NotRunning) {
            seen += QString::fromLocal8Bit(process.readAllStandardError());
            break;
        }
        process.waitForReadyRead(100);
        seen += QString::fromLocal8Bit(process.readAllStandardError());
    }
    return seen;
}

// A folder made read-only while it lives: as root, whom file modes do not stop, by a
// read-only bind mount of the folder onto itself; otherwise by its mode. Why() says why
// it could not be made.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_strPath(path) {
        const QByteArray p = QFile::encodeName(path);
        if (::geteuid() != 0) {
            if (::chmod(p.constData(), 0555) != 0)
                m_strWhy = QStringLiteral("chmod: ") + QString::fromLocal8Bit(std::strerror(errno));
            m_nError = EACCES;
            return;
        }
        if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_strWhy =
                QStringLiteral("bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_bMounted = true;
        if (::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0)
            m_strWhy = QStringLiteral("read-only remount: ") +
                       QString::fromLocal8Bit(std::strerror(errno));
        m_nError = EROFS;
    }
    ~ReadOnlyFolder() {
        const QByteArray p = QFile::encodeName(m_strPath);
        if (m_bMounted)
            ::umount2(p.constData(), MNT_DETACH);
        else
            ::chmod(p.constData(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    QString Why() const { return m_strWhy; }
    // The system's reason for a file that cannot be made in the folder.
    QString Reason() const { return QString::fromLocal8Bit(std::strerror(m_nError)); }

private:
    QString m_strPath;
    QString m_strWhy;
    bool m_bMounted = false;
    int m_nError = 0;
};

QProcessEnvironment Offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void Stop(QProcess& process) {
    process.kill();
    process.waitForFinished();
}

} // namespace

class TestWorkFolder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(Program()), qPrintable(Program())); }

    // The program listens on the port a UTF-16 setup.ini names.
    void utf16SetupIniIsRead() {
        const quint16 port = FreePort();
        SettingsFolder folder;
        folder.WriteSetupIni(
            Utf16Le(QStringLiteral("; 설정\r\n[App Setup]\r\nport=%1\r\nautorun=0\r\n").arg(port)));
        QProcess kalvaro;
        kalvaro.setProcessEnvironment(Offscreen());
        kalvaro.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kalvaro.start(Program(), {QStringLiteral("--workdir"), folder.Path()});
        QVERIFY(kalvaro.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(Listens(port) || kalvaro.state() == QProcess::NotRunning, 20000);
        QVERIFY2(kalvaro.state() == QProcess::Running,
                 qPrintable(QStringLiteral("ended with status %1").arg(kalvaro.exitCode())));
        QVERIFY(Listens(port));
        Stop(kalvaro);
    }

    // A folder that takes no lock file is told as such, with the system's reason, and no
    // running program is looked for; a lock left there by a program that ended is told too.
    void readOnlyFolderSaysWhy_data() {
        QTest::addColumn<bool>("staleLock");
        QTest::newRow("no lock file") << false;
        QTest::newRow("lock left by a killed program") << true;
    }
    void readOnlyFolderSaysWhy() {
        QFETCH(bool, staleLock);
        const quint16 port = FreePort();
        SettingsFolder folder(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(port).toUtf8());
        const QString lockPath = QDir(folder.Path()).filePath(QStringLiteral(".kalvaro.lock"));
        if (staleLock) {
            QProcess first;
            first.setProcessEnvironment(Offscreen());
            first.start(Program(), {QStringLiteral("--workdir"), folder.Path()});
            QTRY_VERIFY_WITH_TIMEOUT(Listens(port), 20000);
            first.kill(); // SIGKILL: the lock file stays
            QVERIFY(first.waitForFinished());
            QVERIFY(QFile::exists(lockPath));
        }

        const ReadOnlyFolder readOnly(folder.Path());
        if (!readOnly.Why().isEmpty())
            QSKIP(qPrintable(
                QStringLiteral("no read-only folder can be made here (%1)").arg(readOnly.Why())));
        QVERIFY(!QFile(QDir(folder.Path()).filePath(QStringLiteral("probe")))
                     .open(QIODevice::WriteOnly));

        QProcess kalvaro;
        kalvaro.setProcessEnvironment(Offscreen());
        kalvaro.start(Program(), {QStringLiteral("--workdir"), folder.Path()});
        QVERIFY(kalvaro.waitForStarted());
        const QString dir = QFileInfo(folder.Path()).canonicalFilePath();
        const QString expected =
            staleLock ? QStringLiteral("its lock file %1 is left over and cannot be removed: %2.")
                            .arg(QFileInfo(lockPath).canonicalFilePath(), readOnly.Reason())
                      : QStringLiteral("The lock file .kalvaro.lock cannot be created in %1: %2.")
                            .arg(dir, readOnly.Reason());
        const QString said = WaitForStderr(kalvaro, expected);
        // The error box holds the program until it is answered; it never got to listen.
        const bool listened = Listens(port);
        Stop(kalvaro);
        QVERIFY2(said.contains(expected), qPrintable(said));
        if (!staleLock)
            QVERIFY2(!said.contains(QStringLiteral("cannot be reached")), qPrintable(said));
        QVERIFY(!listened);
    }
};

QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_work_folder.moc"
