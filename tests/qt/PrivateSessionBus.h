// A session bus of a test's own: a dbus-daemon with its socket in a folder of the test, with no
// services the bus could start, so that a notification daemon installed on the machine never
// answers in a test. The daemon ends with the test, even when the test dies.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

// Starts the bus in daemon, its socket in dir; its address, or empty with *why set.
inline QString StartPrivateSessionBus(QProcess& daemon, const QString& dir, QString* why) {
    const QString config = dir + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = QStringLiteral("cannot write ") + config;
        return {};
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type>"
                              "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              "</policy></busconfig>\n")
                   .arg(dir)
                   .toUtf8());
    file.close();
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                  QStringLiteral("--nofork")});
    if (!daemon.waitForStarted()) {
        *why = QStringLiteral("dbus-daemon (package dbus-daemon) cannot be started");
        return {};
    }
    const QDeadlineTimer deadline(10000);
    while (!daemon.canReadLine() && !deadline.hasExpired())
        daemon.waitForReadyRead(100);
    const QString address = QString::fromUtf8(daemon.readLine().trimmed());
    if (!address.startsWith(QLatin1String("unix:"))) {
        *why = QStringLiteral("dbus-daemon gave no address");
        return {};
    }
    return address;
}
