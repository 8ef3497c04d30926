// The MQTT forwarder against a local mosquitto (started here on a free loopback port):
// how many events per second reach the broker (acknowledged, QoS 1) when a loop hands them
// to CMqttForwarder::Publish faster than that, beside the loop's own rate, and what one
// Publish call costs its caller. Events are signed with a bus key, as a site runs them.
//
//   mqtt_bench [EVENTS]   (default 1,000,000; the first 100,000 also run alone, fitting the
//                          queue; then 20,000 at a steady 5,000 per second)
#include "forward/MqttForwarder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Set once by main before any run starts. Run and RunPaced copy it into their options, so the key
// file must be written and this path filled in before either is called.
QString g_strBusKeyFile;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Builds one synthetic event from its sequence number. Only header byte 16, seq and receivedMs
// vary: byte 16 takes bits 8 to 15 of seq, so seq 255 gives 0, 256 gives 1 and 1024 gives 4.
ReceivedReport Report(std::uint64_t seq) {
    ReceivedReport r;
    auto& h = r.report.header.bytes;
    std::memcpy(h.data(), "QARN", 4);
    h[11] = 24;
    h[14] = 10, h[15] = 0, h[16] = static_cast<std::uint8_t>(seq >> 8), h[17] = 1;
    h[18] = 0x1F, h[19] = 0x90;
    std::memcpy(&h[REPORT_HEADER::kUserNameOffset], "admin", 5);
    auto& rec = r.report.record.bytes;
    rec[0] = 0x07, rec[1] = 0x03, rec[2] = 0x00, rec[3] = 0x02;
    r.seq = seq;
    r.receivedMs = 1797327213000 + static_cast<std::int64_t>(seq);
    r.peerAddress = {127, 0, 0, 1};
    r.peerPort = 40000;
    return r;
}

void Run(const char* title, quint16 port, std::uint64_t events) {
    MqttOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.id = QStringLiteral("bench");
    options.busKeyFile = g_strBusKeyFile;
    CMqttForwarder forwarder(options);
    forwarder.Start();
    // Connecting stays outside the measured time. The wait has no limit, so a reachable broker is
    // a precondition.
    while (!forwarder.IsConnected())
        QThread::msleep(5);

    // The events are built ahead so that the timed loop pays for Publish and almost nothing else.
    std::vector<ReceivedReport> reports;
    reports.reserve(1024);
    for (std::uint64_t i = 0; i < 1024; ++i)
        reports.push_back(Report(i + 1));
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < events; ++i) {
        // The mask stands in for a modulo because 1024 is a power of two: i = 1024 comes back to
        // slot 0. The mask and the number of prepared reports must change together.
        ReceivedReport& r = reports[i & 1023];
        // Slots are reused, so seq is renewed on each pass: slot 0 carries 1, then 1025. Its other
        // fields keep their first values.
        r.seq = i + 1;
        forwarder.Publish(r);
    }
    const auto generated = Clock::now();
    // The 300 seconds count from the start of publishing, not from its end. When they run out, the
    // figures are printed with events still pending.
    while (forwarder.PendingCount() > 0 && Seconds(Clock::now() - start) < 300)
        QThread::msleep(1);
    const auto drained = Clock::now();
    const double genSeconds = Seconds(generated - start);
    // Includes the publishing time, since acknowledgements can arrive while the loop still runs.
    // With 0.1 s of publishing and 0.9 s of draining, the broker's rate is taken over 1.0 s.
    const double allSeconds = Seconds(drained - start);
    std::printf("%s\n", title);
    std::printf("  generator: %llu Publish calls in %.3f s = %.0f calls/s, %.0f ns per call\n",
                static_cast<unsigned long long>(events), genSeconds, events / genSeconds,
                genSeconds * 1e9 / static_cast<double>(events));
    std::printf("  broker:    %llu acknowledged in %.3f s = %.0f events/s; dropped %llu\n",
                static_cast<unsigned long long>(forwarder.PublishedCount()), allSeconds,
                static_cast<double>(forwarder.PublishedCount()) / allSeconds,
                static_cast<unsigned long long>(forwarder.DroppedCount()));
    std::fflush(stdout);
}

// Events at a steady rate the broker keeps up with, as the intake hands them over: the time
// spent inside Publish alone.
void RunPaced(quint16 port, std::uint64_t events, int perSecond) {
    MqttOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.id = QStringLiteral("bench");
    options.busKeyFile = g_strBusKeyFile;
    CMqttForwarder forwarder(options);
    forwarder.Start();
    while (!forwarder.IsConnected())
        QThread::msleep(5);
    ReceivedReport r = Report(1);
    Clock::duration inside{};
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < events; ++i) {
        // Each due time is reckoned from start rather than from the previous event, so small
        // delays do not add up. At 5,000 per second event 1 is due after 200,000 ns and event
        // 5,000 after exactly 1 s.
        const auto due = start + std::chrono::nanoseconds(i * 1'000'000'000ull /
                                                          static_cast<std::uint64_t>(perSecond));
        // An event already past its due time skips the sleep and goes out at once, which lets the
        // loop catch up after a stall.
        while (Clock::now() < due)
            std::this_thread::sleep_until(due);
        r.seq = i + 1;
        const auto before = Clock::now();
        forwarder.Publish(r);
        // Only the time between the two clock readings is summed, which keeps the pacing sleeps
        // out of the cost per call.
        inside += Clock::now() - before;
    }
    while (forwarder.PendingCount() > 0 && Seconds(Clock::now() - start) < 300)
        QThread::msleep(1);
    std::printf("%llu events at %d/s:\n", static_cast<unsigned long long>(events), perSecond);
    std::printf("  Publish: %.0f ns per call on the caller's thread; %llu acknowledged, %llu "
                "dropped\n",
                Seconds(inside) * 1e9 / static_cast<double>(events),
                static_cast<unsigned long long>(forwarder.PublishedCount()),
                static_cast<unsigned long long>(forwarder.DroppedCount()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // No event loop is run here; the broker process and the test sockets are driven by their
    // blocking waitFor calls.
    QCoreApplication app(argc, argv);
    const std::uint64_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    // With a list of folders given, Qt searches those alone and not PATH.
    const QString mosquitto = QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (mosquitto.isEmpty()) {
        std::fprintf(stderr, "mosquitto is not installed\n");
        return 1;
    }
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The inner scope destroys the probe and so
        // releases the port before mosquitto has to bind it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QTemporaryDir dir;
    QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
    conf.open(QIODevice::WriteOnly);
    // Started as root, mosquitto switches to an unprivileged account unless told otherwise, and
    // that account could not enter the owner-only temporary folder.
    conf.write("listener " + QByteArray::number(port) +
               " 127.0.0.1\nallow_anonymous true\npersistence false\n" +
               (::geteuid() == 0 ? "user root\n" : ""));
    conf.close();
    g_strBusKeyFile = dir.filePath(QStringLiteral("bus.key"));
    QFile key(g_strBusKeyFile);
    key.open(QIODevice::WriteOnly);
    key.write("62656e63682d6b65792d62656e63682d6b65792d62656e63682d6b65792d3332\n");
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    key.close();
    QProcess broker;
    broker.start(mosquitto, {QStringLiteral("-c"), conf.fileName()});
    broker.waitForStarted();
    // A started process is not yet a listening one, so the port is tried until it accepts. At most
    // 200 tries of up to 100 ms plus a 20 ms pause make about 24 s.
    for (int i = 0; i < 200; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100))
            break;
        QThread::msleep(20);
    }
    // A smaller EVENTS also shrinks this run: 20,000 gives 20,000 here and in the next one.
    Run("100,000 events at once (they fit the queue):", port,
        std::min<std::uint64_t>(events, 100'000));
    Run("all events at once (beyond the 100,000 of the queue they are dropped):", port, events);
    RunPaced(port, 20'000, 5'000);
    broker.terminate();
    // The broker has to be gone before the temporary folder with its configuration is removed at
    // the end of main.
    broker.waitForFinished();
    return 0;
}
