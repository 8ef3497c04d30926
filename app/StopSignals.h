// SIGTERM, SIGINT and SIGHUP (a service manager's stop, Ctrl+C, the terminal or the session
// going away) end the program as its own Exit does: the event loop ends, the journal writes what
// waits, the lock is released and the exit status is 0. The signal handler only writes the
// signal's number into a pipe; the event loop reads it and asks the program to end.
#pragma once

#include <QObject>

class QSocketNotifier;

class CStopSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one object at a time. Where signals cannot be caught (no pipe),
    // they keep their default action and a warning is logged.
    explicit CStopSignals(QObject* parent = nullptr);
    ~CStopSignals() override;

    // The name of a stop signal ("SIGTERM"), for the log.
    static const char* Name(int signal);

signals:
    void stopRequested(int signal);

private:
    void OnReadable();

    QSocketNotifier* m_pNotifier = nullptr;
};
