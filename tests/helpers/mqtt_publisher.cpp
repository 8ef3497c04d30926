// Test helper: runs a forwarder on a QCoreApplication until it is killed.
//
//   mqtt_publisher HOST PORT TOPIC ID
//
// Prints "status <note>" for every status change ("status " alone once connected) and
// "published <n>" once the broker acknowledged the one event it sends. The Last Will test
// kills it with SIGKILL, so that only the broker can say it is gone.
#include "forward/MqttForwarder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: mqtt_publisher HOST PORT TOPIC ID\n");
        return 2;
    }
    MqttOptions options;
    options.host = QString::fromLocal8Bit(argv[1]);
    options.port = static_cast<quint16>(QByteArray(argv[2]).toUInt());
    options.topic = QString::fromLocal8Bit(argv[3]);
    options.id = QString::fromLocal8Bit(argv[4]);
    CMqttForwarder forwarder(options);
    QObject::connect(&forwarder, &CMqttForwarder::statusChanged, [&](const QString& note) {
        std::printf("status %s\n", note.toUtf8().constData());
        std::fflush(stdout);
        if (!note.isEmpty())
            return;
        ReceivedReport r;
        std::memcpy(r.report.header.bytes.data(), "QARN", 4);
        r.report.header.bytes[11] = 24;
        r.report.header.bytes[14] = 10;
        r.seq = 1;
        r.receivedMs = QDateTime::currentMSecsSinceEpoch();
        forwarder.Publish(r);
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (forwarder.PublishedCount() > 0) {
            std::printf("published %llu\n",
                        static_cast<unsigned long long>(forwarder.PublishedCount()));
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start();
    if (!forwarder.Start())
        return 1;
    return app.exec();
}
