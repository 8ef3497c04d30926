#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kAcknowledge = "ok\n";
const QByteArray kService = "service\n";

QString UserKey() {
#ifdef _WIN32
    return qEnvironmentVariable("USERNAME");
#else
    return QString::number(getuid());
#endif
}

// Sockets in the user's runtime folder cannot be taken over by another user;
// the temp folder is the fallback, where the user id in the name keeps users
// apart.
QString SocketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

// Why no new file can be made at path, in the system's words; empty when one
// can (the file made to find out is removed again).
QString CreateFailure(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.remove();
        return {};
    }
    return file.errorString();
}

} // namespace

CSingleInstance::CSingleInstance(const QString& workdir, QObject* parent) : QObject(parent) {
    const QFileInfo info(workdir);
    const QString folder = info.canonicalFilePath().isEmpty()
                               ? QDir::cleanPath(info.absoluteFilePath())
                               : info.canonicalFilePath();
    m_strLockPath = QDir(folder).filePath(QStringLiteral(".kalvaro.lock"));
    const QByteArray hash =
        QCryptographicHash::hash((UserKey() + QLatin1Char('\n') + folder).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    m_strServerName =
        QDir(SocketFolder())
            .filePath(
                QStringLiteral("kalvaro-%1-%2.sock").arg(UserKey(), QString::fromLatin1(hash)));
}

CSingleInstance::~CSingleInstance() = default;

bool CSingleInstance::TryBecomePrimary() {
    if (m_pServer)
        return true;
    m_pLock = std::make_unique<QLockFile>(m_strLockPath);
    // Only a dead holder makes a lock stale, never its age: a program may run
    // for months.
    m_pLock->setStaleLockTime(0);
    if (!m_pLock->tryLock(0)) {
        m_bHeldByAnother = m_pLock->error() == QLockFile::LockFailedError;
        qint64 pid = 0;
        QString host, app;
        if (!m_bHeldByAnother) {
            // QLockFile keeps the system's reason to itself; the same creation again tells it.
            QString why = CreateFailure(m_strLockPath);
            if (why.isEmpty())
                why = QStringLiteral("the lock could not be taken");
            m_strError = QStringLiteral("The lock file %1 cannot be created in %2: %3.")
                             .arg(QFileInfo(m_strLockPath).fileName(),
                                  QDir::toNativeSeparators(QFileInfo(m_strLockPath).path()), why);
        } else if (m_pLock->getLockInfo(&pid, &host, &app)) {
            m_strError = QStringLiteral("Kalvaro (process %1 on %2) already runs in this folder.")
                             .arg(pid)
                             .arg(host);
        } else {
            m_strError = QStringLiteral("Another Kalvaro holds the lock file %1.")
                             .arg(QDir::toNativeSeparators(m_strLockPath));
        }
        m_pLock.reset();
        return false;
    }
    m_bHeldByAnother = false;
    // The lock is ours, so a socket of that name is left over from a program
    // that died without closing it.
    QLocalServer::removeServer(m_strServerName);
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(m_strServerName)) {
        // Still the only program on the folder; a later start just cannot
        // bring this one to the front.
        m_strError = QStringLiteral("Cannot listen on %1: %2")
                         .arg(m_strServerName, m_pServer->errorString());
    }
    connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
    return true;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line == kActivate && m_bService) {
                socket->write(kService);
                socket->flush();
            } else if (line == kActivate) {
                socket->write(kAcknowledge);
                socket->flush();
                emit activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool CSingleInstance::NotifyPrimary(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The primary takes the lock a moment before it listens: retry until the
    // deadline rather than give up on the first refusal.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(m_strServerName);
        if (socket.waitForConnected(int(qMax<qint64>(1, timeoutMs - clock.elapsed())))) {
            socket.write(kActivate);
            socket.flush();
            while (!socket.canReadLine() && clock.elapsed() < timeoutMs &&
                   socket.state() == QLocalSocket::ConnectedState)
                socket.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
            const QByteArray answer = socket.canReadLine() ? socket.readLine(64) : QByteArray();
            if (answer == kAcknowledge)
                return true;
            if (answer == kService) {
                // The error of TryBecomePrimary names the process.
                m_strError += QStringLiteral(" It runs as a service, without a window: stop it "
                                             "first, or start in another folder.");
                return false;
            }
            m_strError = QStringLiteral("The running Kalvaro did not answer.");
            return false;
        }
        if (clock.elapsed() >= timeoutMs) {
            m_strError = QStringLiteral("The running Kalvaro cannot be reached at %1: %2")
                             .arg(m_strServerName, socket.errorString());
            // A lock left by a program that ended is removed at the start, unless the
            // folder takes no change (remounted read-only after a crash, say).
            const QString why = CreateFailure(m_strLockPath + QStringLiteral(".check"));
            if (!why.isEmpty())
                m_strError +=
                    QStringLiteral(". If none runs, its lock file %1 is left over and cannot be "
                                   "removed: %2.")
                        .arg(QDir::toNativeSeparators(m_strLockPath), why);
            return false;
        }
        QThread::msleep(50);
    }
}
