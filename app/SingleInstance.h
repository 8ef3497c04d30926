// One Kalvaro per working folder. Two programs on one folder would write the
// same setup.ini and journal and fight over the port, so the first start in a
// folder holds a lock file there (<folder>/.kalvaro.lock) and listens on a
// local socket named after the folder; a later start finds the lock, asks the
// first one over that socket to show its window, and ends.
//
// The lock lives in the folder itself, not in a per-user place, so that two
// users pointing at one shared folder also exclude each other. A lock left by a
// crashed program (its process is gone) never blocks a start.
//
// A service (kalvaro --service) holds the lock the same way but has no window: it answers a
// later start that it is a service, and that start ends instead of showing nothing.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

class CSingleInstance : public QObject {
    Q_OBJECT

public:
    // workdir: the working folder (need not be canonical; it is resolved).
    explicit CSingleInstance(const QString& workdir, QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Before TryBecomePrimary: this process is a service, without a window to show.
    void SetService(bool on) { m_bService = on; }

    // True: this process now holds the folder's lock and listens for later
    // starts. False: another live program holds it (HeldByAnother()), or the
    // folder cannot take a lock file; Error() says which and why.
    bool TryBecomePrimary();

    // After a TryBecomePrimary that failed: true when the lock file is there
    // and held, so that asking its holder (NotifyPrimary) makes sense; false
    // when no lock file could be made at all (a read-only folder, say).
    bool HeldByAnother() const { return m_bHeldByAnother; }

    // In a second start: asks the primary to show its window. True when it
    // acknowledged within timeoutMs; false (Error() says why) when it did not, or when it is
    // a service. Blocks (it runs before any window).
    bool NotifyPrimary(int timeoutMs = 3000);

    // Why TryBecomePrimary or NotifyPrimary failed, for the operator; names the
    // holding process when known.
    QString Error() const { return m_strError; }

    QString LockFilePath() const { return m_strLockPath; }
    // The local socket's full name: in $XDG_RUNTIME_DIR (or the temp folder),
    // keyed by the user and a hash of the folder's canonical path.
    QString ServerName() const { return m_strServerName; }

signals:
    // In the primary: a later start in the same folder asked for the window.
    void activationRequested();

private:
    void OnNewConnection();

    QString m_strLockPath;
    QString m_strServerName;
    QString m_strError;
    bool m_bHeldByAnother = false;
    bool m_bService = false;
    std::unique_ptr<QLockFile> m_pLock;
    QLocalServer* m_pServer = nullptr;
};
