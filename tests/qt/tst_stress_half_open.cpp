// DVRs that vanish without closing their connection (power cut, cable
// pulled): TCP keep-alive on every accepted socket finds them, and the
// receiver then releases the connection.
#include "ReceiverFixture.h"
#include "StressSupport.h"

#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

using namespace stress;

namespace {

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0)
        return -1;
    return value;
}

void SetIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// The receiver's ends of the DVR connections: this process's sockets whose own port is the
// listening port and that have a peer.
QList<int> AcceptedSockets(quint16 listenPort) {
    QList<int> fds;
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd"))
                                    .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
    for (const QString& entry : entries) {
        const int fd = entry.toInt();
        sockaddr_in local{}, peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != listenPort)
            continue;
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            fds.push_back(fd);
    }
    return fds;
}

// Whether the system's keep-alive timer runs for the connection: the timer column of its
// line in /proc/net/tcp is 2 then (an option that is set is not yet a probe that will come).
bool KeepAliveTimerRuns(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    const auto port = [](const sockaddr_in& a) {
        return QStringLiteral(":%1").arg(ntohs(a.sin_port), 4, 16, QLatin1Char('0')).toUpper();
    };
    const QString localPort = port(local), peerPort = port(peer);
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.size() > 5 && fields[1].endsWith(localPort) && fields[2].endsWith(peerPort))
            return fields[5].startsWith(QLatin1String("02:"));
    }
    return false;
}

} // namespace

class TestStressHalfOpen : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Without the journal, whose database files would count among the descriptors.
        m_pSite = std::make_unique<ReceiverFixture>(QStringLiteral("autorun=0\njournal=0\n"));
        QVERIFY(m_pSite->Started());
        m_nPort = m_pSite->Port();
    }

    void cleanup() { m_pSite.reset(); }

    // Probed after 60 s of silence, every 10 s, given up after 6 unanswered
    // probes: a vanished DVR is released within two minutes.
    void acceptedSocketsProbeIdlePeers() {
        RawDvr dvrs[3];
        for (RawDvr& dvr : dvrs)
            QVERIFY(dvr.Connect(m_nPort));
        QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() == 3; }, 5000));
        const QList<int> accepted = AcceptedSockets(m_nPort);
        QCOMPARE(accepted.size(), 3);
        for (const int fd : accepted) {
            QCOMPARE(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
            const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
            const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
            const int probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
            QCOMPARE(idle, 60);
            QCOMPARE(interval, 10);
            QCOMPARE(probes, 6);
            QVERIFY(idle + interval * probes <= 120);
            QVERIFY(KeepAliveTimerRuns(fd));
        }
    }

    // A DVR whose side of the connection disappears without a FIN or a reset
    // (its socket is closed in repair mode, which sends nothing). The first
    // keep-alive probe is answered with a reset by the peer's system, as after
    // a DVR's reboot; the receiver must then release the connection and its
    // descriptor. The probe is brought forward to one second for the test.
    void vanishedDvrIsReleased() {
        RawDvr dvr;
        QVERIFY(dvr.Connect(m_nPort));
        QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() == 1; }, 5000));
        dvr.Queue(TestReport{}.Bytes());
        QVERIFY(dvr.Send());
        QVERIFY(PumpUntil([&] { return m_pSite->Model()->StoredRowCount() == 1; }, 5000));
        const int descriptorsHeld = OpenDescriptorCount();

        const int on = 1;
        if (::setsockopt(dvr.Fd(), IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
            QSKIP("closing a socket silently needs CAP_NET_ADMIN (TCP_REPAIR)");
        dvr.Close(); // gone without a word
        PumpUntil([] { return false; }, 300);
        QCOMPARE(m_pSite->Receiver().OpenConnectionCount(), 1); // nothing told the receiver

        const QList<int> accepted = AcceptedSockets(m_nPort);
        QCOMPARE(accepted.size(), 1);
        const int fd = accepted.first();
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 1);
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 1);
        SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 2);
        QVERIFY(PumpUntil([&] { return m_pSite->Receiver().OpenConnectionCount() == 0; }, 10000));
        QVERIFY(PumpUntil([&] { return OpenDescriptorCount() == descriptorsHeld - 2; }, 5000));
        QCOMPARE(m_pSite->Model()->StoredRowCount(), 1);
        QCOMPARE(m_pSite->Connections()->rowCount(), 1);
    }

private:
    std::unique_ptr<ReceiverFixture> m_pSite;
    quint16 m_nPort = 0;
};

QTEST_GUILESS_MAIN(TestStressHalfOpen)
#include "tst_stress_half_open.moc"
