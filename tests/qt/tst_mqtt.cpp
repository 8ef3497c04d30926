// The forwarder and the follower against a real mosquitto broker started by the tests on a
// free loopback port: the event messages and what is (not) in them, presence and the Last
// Will, DVR state coalescing, the queue while the broker is away and its bound, the way back
// to reports, the login with a password file, TLS and a broker that crashes or freezes, and
// the bus key: only signed messages become reports, each once, and gaps are told.
#include "app/AppSettings.h"
#include "forward/BusMac.h"
#include "forward/MqttFollower.h"
#include "forward/MqttForwarder.h"
#include "forward/MqttMessage.h"
#include "receiver/ReceiverSettings.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>

#include <csignal>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reports a follower hands over, kept (a handed-over span lives only during the call).
struct Arrivals {
    // The lambda keeps this, so the object must stay where it was built while the follower still
    // emits. The reports are copied into kept during the call, because the span points at memory
    // that is not promised afterwards.
    explicit Arrivals(CMqttFollower& follower) {
        QObject::connect(&follower, &CMqttFollower::reportsArrived, [this](ReportSpan reports) {
            kept.insert(kept.end(), reports.begin(), reports.end());
        });
    }
    // Returns an int so that QCOMPARE and QTRY_COMPARE, which want the same type on both sides,
    // can compare it with plain literals.
    int size() const { return static_cast<int>(kept.size()); }
    const ReceivedReport& at(int i) const { return kept[static_cast<std::size_t>(i)]; }
    std::vector<ReceivedReport> kept;
};

// Report() puts this into each report header, and the login test uses it as the broker password
// too. The tests then search payloads, log lines and notes for it, so it must be a text that would
// not turn up there by chance.
const char kPassword[] = "s3cret-Pa55";
// SignedWith() uses these bytes without a line end, while initTestCase writes them to the file
// with one. The two sides agree only as long as the reader of the file drops the line end.
const QByteArray kBusKey = "6b616c7661726f2d746573742d6275732d6b65792d6f662d33322d6279746573";
// The bus key file every forwarder and follower of these tests uses (made in initTestCase).
QString g_strBusKeyFile;

// The file is closed before the chmod, so the bytes are written out first. chmod sets the mode
// exactly, whatever the umask is, which the tests of too widely readable key files depend on.
// False on any failed step.
bool WriteFile(const QString& path, const QByteArray& bytes, int mode = 0600) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) < 0)
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Listening on port 0 lets the system choose a port. The probe's socket closes on return, so a
// broker can then bind the number.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A mosquitto broker of the test's own, on 127.0.0.1.
class CBroker {
public:
    // extraConf: more lines for the configuration; persistent: keeps its state across Stop and
    // Start in the temporary folder (for sessions that must outlive a restart).
    // port 0: a free one.
    explicit CBroker(QByteArray extraConf = {}, bool persistent = false, quint16 port = 0)
        : m_nPort(port ? port : FreePort()), m_strExtra(std::move(extraConf)),
          m_bPersistent(persistent) {}
    // Stops the process before the members go, so the temporary folder is removed only after the
    // broker has finished with its files.
    ~CBroker() { Stop(); }

    // With a list of folders given, findExecutable looks only there and not in PATH. That finds a
    // broker in an sbin folder that a normal user's PATH lacks. An empty result makes initTestCase
    // skip everything.
    static QString Program() {
        return QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                          QStringLiteral("/usr/local/sbin")});
    }

    // Writes the configuration, starts the process and returns true once the port accepts a
    // connection. It can be called again after Stop or Kill: port and folder stay the same, so
    // clients find the broker where it was, and a persistent one finds its state.
    bool Start() {
        QByteArray conf = "listener " + QByteArray::number(m_nPort) + " 127.0.0.1\n";
        // A test that sets allow_anonymous itself, such as the login test with "false", must not
        // get a second, contradicting line.
        if (!m_strExtra.contains("allow_anonymous"))
            conf += "allow_anonymous true\n";
        if (m_bPersistent)
            conf +=
                "persistence true\npersistence_location " + QFile::encodeName(m_Dir.path()) + "/\n";
        else
            conf += "persistence false\n";
        if (::geteuid() == 0)
            conf += "user root\n"; // else it drops to "mosquitto", who cannot read our files
        conf += m_strExtra;
        QFile file(m_Dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conf) < 0)
            return false;
        file.close();
        // Merged, so that the warning below also shows what mosquitto writes to stderr.
        m_Process.setProcessChannelMode(QProcess::MergedChannels);
        m_Process.start(Program(), {QStringLiteral("-c"), file.fileName()});
        if (!m_Process.waitForStarted(5000))
            return false;
        // A running process does not mean a listening one, so the port is tried until it answers.
        // A refused connection fails at once, so 250 rounds of 20 ms give the broker about 5
        // seconds.
        for (int i = 0; i < 250; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_nPort);
            // A bare TCP connection is enough as proof and works for TLS listeners too, as no
            // handshake is tried.
            if (probe.waitForConnected(100))
                return true;
            // The broker has exited, for instance over a bad configuration line or a port in use,
            // so more waiting is pointless.
            if (m_Process.state() != QProcess::Running)
                break;
            // qWait runs the event loop, which lets QProcess notice an exit and update the state
            // checked above.
            QTest::qWait(20);
        }
        qWarning() << "mosquitto did not start:" << m_Process.readAll();
        return false;
    }
    // Does nothing when no process runs, so the destructor can call it after Kill, after an
    // earlier Stop or when Start was not called.
    void Stop() {
        if (m_Process.state() == QProcess::NotRunning)
            return;
        m_Process.terminate(); // SIGTERM: saves the persistent state
        // A broker still frozen by SIGSTOP does not act on SIGTERM, which happens when a test ends
        // before its SIGCONT. SIGKILL ends a stopped process as well.
        if (!m_Process.waitForFinished(5000)) {
            m_Process.kill();
            m_Process.waitForFinished(2000);
        }
    }
    // SIGKILL: a crash, nothing saved, no goodbye to the clients.
    void Kill() {
        m_Process.kill();
        // Waits for the exit, so that the port is free and the QProcess can be started again when
        // the caller goes on.
        m_Process.waitForFinished(5000);
    }
    // SIGSTOP / SIGCONT: a broker that freezes and comes back.
    bool Signal(int signal) const {
        // processId() is 0 when nothing runs, and kill() with pid 0 would signal the test's own
        // process group. The check keeps that from happening.
        return m_Process.processId() > 0 &&
               ::kill(static_cast<pid_t>(m_Process.processId()), signal) == 0;
    }
    quint16 Port() const { return m_nPort; }
    QString Path(const QString& name) const { return m_Dir.filePath(name); }

private:
    QTemporaryDir m_Dir;
    QProcess m_Process;
    quint16 m_nPort;
    QByteArray m_strExtra;
    bool m_bPersistent;
};

// A plain libmosquitto subscriber: what the test sees on the bus.
class CSubscriber {
public:
    // In MQTT 3.1.1 the retain flag is set when the broker sends a stored message to a new
    // subscription, not when it passes on a live one. That is why the tests for retained messages
    // open a second, later subscriber.
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained;
    };

    // clientId set: a persistent session under that id (clean_session false).
    CSubscriber(quint16 port, QByteArray filter, QByteArray clientId = {})
        : m_strFilter(std::move(filter)) {
        // libmosquitto must be initialised before its other calls. Repeating this for each
        // subscriber does no harm.
        mosquitto_lib_init();
        // Without an id the library makes one up, which it allows only with a clean session. That
        // is why both arguments hang on the same test. The last argument comes back as obj in each
        // callback below.
        m_pMosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(),
                                clientId.isEmpty(), this);
        // A fixed delay of one second instead of a growing one, so that the subscriber is soon
        // back after a broker restart.
        mosquitto_reconnect_delay_set(m_pMosq, 1, 1, false);
        // Subscribing here rather than once after connecting renews the subscription at each
        // reconnect. The callbacks run on the library's thread and capture nothing, as the C
        // interface takes plain function pointers; they reach the object through obj.
        mosquitto_connect_callback_set(m_pMosq, [](mosquitto* m, void* obj, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<CSubscriber*>(obj)->m_strFilter, 1);
        });
        // The broker has confirmed the subscription. Only from here on is it certain that a newly
        // published message will reach this client.
        mosquitto_subscribe_callback_set(m_pMosq, [](mosquitto*, void* obj, int, int, const int*) {
            static_cast<CSubscriber*>(obj)->m_bSubscribed = true;
        });
        // Cleared when the link goes, so that WaitSubscribed does not report a subscription of the
        // earlier connection.
        mosquitto_disconnect_callback_set(m_pMosq, [](mosquitto*, void* obj, int) {
            static_cast<CSubscriber*>(obj)->m_bSubscribed = false;
        });
        mosquitto_message_callback_set(
            m_pMosq, [](mosquitto*, void* obj, const mosquitto_message* m) {
                // Topic and payload belong to the library and are freed after the callback, so
                // both are copied. The lock is needed because the test thread reads the list
                // meanwhile.
                auto* self = static_cast<CSubscriber*>(obj);
                std::lock_guard lock(self->m_Mutex);
                self->m_Messages.push_back(
                    {QByteArray(m->topic),
                     QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
            });
        // The asynchronous connect leaves the network work to the thread started next. All
        // callbacks are set before that, so none of the early events is missed.
        mosquitto_connect_async(m_pMosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_pMosq);
    }
    ~CSubscriber() {
        // The order matters: the disconnect lets the network thread end, loop_stop with false
        // waits for that end, and only then may the handle go. Afterwards no callback can reach
        // this object any more.
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop_stop(m_pMosq, false);
        mosquitto_destroy(m_pMosq);
    }
    bool WaitSubscribed(int ms = 10000) {
        // qWaitFor runs the event loop while it waits, so signals of a forwarder or follower in
        // the same test are still delivered. The flag is atomic because the library's thread sets
        // it.
        return QTest::qWaitFor([this] { return m_bSubscribed.load(); }, ms);
    }
    // Returns a copy taken under the lock, so the caller can walk through it while further
    // messages come in. Count() is the cheap form for polling.
    std::vector<Message> Messages() const {
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }
    std::size_t Count() const {
        std::lock_guard lock(m_Mutex);
        return m_Messages.size();
    }

private:
    QByteArray m_strFilter;
    mosquitto* m_pMosq = nullptr;
    std::atomic<bool> m_bSubscribed{false};
    mutable std::mutex m_Mutex;
    std::vector<Message> m_Messages;
};

// Warnings of kalvaro.mqtt, caught instead of printed.
class CMqttLog {
public:
    // The pointer is set before the handler is installed, and the destructor undoes both in
    // reverse order. As the pointer is shared by the class, only one CMqttLog may live at a time.
    CMqttLog() {
        s_pCurrent = this;
        m_pPrevious = qInstallMessageHandler(&CMqttLog::Handle);
    }
    ~CMqttLog() {
        qInstallMessageHandler(m_pPrevious);
        s_pCurrent = nullptr;
    }
    QStringList Lines() const {
        std::lock_guard lock(m_Mutex);
        return m_Lines;
    }

private:
    // Keeps the lines of one category, whatever their type. Messages of other categories are
    // neither kept nor printed while a CMqttLog lives, and that includes the "did not start"
    // warning of CBroker::Start.
    static void Handle(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (s_pCurrent && context.category && QByteArray(context.category) == "kalvaro.mqtt") {
            // Qt calls the handler in the thread that logs, which need not be the test's own.
            std::lock_guard lock(s_pCurrent->m_Mutex);
            s_pCurrent->m_Lines << text;
        }
    }
    static inline CMqttLog* s_pCurrent = nullptr;
    QtMessageHandler m_pPrevious = nullptr;
    mutable std::mutex m_Mutex;
    QStringList m_Lines;
};

// The settings common to the tests, which change single fields afterwards. The id and topic
// reappear in what they expect, as in "site/desk-1/status". It reads g_strBusKeyFile, so
// initTestCase must have run.
MqttOptions Options(quint16 port) {
    MqttOptions o;
    o.host = QStringLiteral("127.0.0.1");
    o.port = port;
    o.topic = QStringLiteral("site");
    o.id = QStringLiteral("desk-1");
    // Smallest and largest delay are equal, so the back-off does not grow and a reconnect fits
    // well within the tests' time limits.
    o.reconnectMinSeconds = 1;
    o.reconnectMaxSeconds = 1;
    o.busKeyFile = g_strBusKeyFile;
    return o;
}

// Certificates for TLS brokers, made once: two CAs, and a certificate for 127.0.0.1 signed by
// the first. EC keys: quick to make.
class CCertificates {
public:
    // Runs openssl step by step in the temporary folder and stops at the first failure. False also
    // when openssl is not installed. Later steps read the files of earlier ones, so the order is
    // fixed.
    bool Make() {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            return false;
        // Waits for the command to end and counts a timeout as failure. What openssl printed is
        // shown only in that case.
        const auto run = [&](const QStringList& args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(openssl, args);
            const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
            if (!ok)
                qWarning() << args << p.readAll();
            return ok;
        };
        // "-nodes" leaves the private keys without a passphrase, as nobody is there to type one
        // when the broker starts.
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
        for (const char* ca : {"ca", "other-ca"})
            if (!run(QStringList{"req", "-x509"} + ec +
                     QStringList{"-days", "2", "-subj",
                                 "/CN=Kalvaro test " + QString::fromLatin1(ca), "-keyout",
                                 File(ca) + ".key", "-out", File(ca) + ".crt"}))
                return false;
        if (!run(QStringList{"req"} + ec +
                 QStringList{"-subj", "/CN=127.0.0.1", "-keyout", File("server.key"), "-out",
                             File("server.csr")}) ||
            !WriteFile(File("ext.cnf"), "subjectAltName=IP:127.0.0.1\n"))
            return false;
        // server.crt signed by ca, server-other.crt (the same key) by other-ca.
        for (const auto& [ca, crt] :
             {std::pair{"ca", "server"}, std::pair{"other-ca", "server-other"}})
            if (!run({"x509", "-req", "-in", File("server.csr"), "-CA", File(ca) + ".crt", "-CAkey",
                      File(ca) + ".key", "-CAcreateserial", "-days", "2", "-extfile",
                      File("ext.cnf"), "-out", File(crt) + ".crt"}))
                return false;
        return true;
    }
    QString File(const char* name) const { return m_Dir.filePath(QString::fromLatin1(name)); }
    // The lines of a broker's configuration for a TLS listener with the certificate signed
    // by ca ("server") or by other-ca ("server-other").
    QByteArray BrokerConf(const char* certificate = "server") const {
        // The key file is the same for both certificates, since both were made from one request.
        // The lines end up after the "listener" line that CBroker writes, and so apply to that
        // listener.
        return "cafile " + QFile::encodeName(File("ca.crt")) + "\ncertfile " +
               QFile::encodeName(File(certificate) + ".crt") + "\nkeyfile " +
               QFile::encodeName(File("server.key")) + "\n";
    }

private:
    QTemporaryDir m_Dir;
};

// A message as a receiver with this key signs it; covered is the JSON object the mac is over.
QByteArray SignedWith(const QByteArray& key, QByteArray covered) {
    // BusMac and WithMac get the very same bytes, so the signature is right even when the text
    // itself is nonsense. The malformed message test needs exactly that.
    return QByteArray::fromStdString(
        WithMac(covered.toStdString(), BusMac(key, covered.toStdString())));
}

// A plain client that publishes what the test makes: forged, replayed, badly signed.
class CRawPublisher {
public:
    explicit CRawPublisher(quint16 port) {
        m_pMosq = mosquitto_new(nullptr, true, nullptr);
        // mosquitto_connect returns once the connection is opened, before the broker has accepted
        // the login; the thread does the rest. The flag tells whether both calls worked and is not
        // updated later.
        m_bConnected = mosquitto_connect(m_pMosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                       mosquitto_loop_start(m_pMosq) == MOSQ_ERR_SUCCESS;
    }
    ~CRawPublisher() {
        // Same order as in CSubscriber: disconnect, wait for the network thread, then free the
        // handle.
        mosquitto_disconnect(m_pMosq);
        mosquitto_loop_stop(m_pMosq, false);
        mosquitto_destroy(m_pMosq);
    }
    bool IsConnected() const { return m_bConnected; }
    void Publish(const QByteArray& payload, const char* topic = "site/192.0.2.10/event") {
        // QoS 1 and not retained. The library copies the payload, so a temporary may be passed.
        mosquitto_publish(m_pMosq, nullptr, topic, static_cast<int>(payload.size()),
                          payload.constData(), 1, false);
    }

private:
    mosquitto* m_pMosq = nullptr;
    bool m_bConnected = false;
};

// Builds a report whose values follow from seq, so the tests can work out what to expect.
// Report(1) gives receivedMs 1797327213001 and peer port 50001. The port stays below 51000 for any
// seq, because only the remainder of 1000 is added.
ReceivedReport Report(std::uint64_t seq, const std::string& userName = "admin",
                      std::array<std::uint8_t, 4> dvr = {192, 0, 2, 10}) {
    ReportFields f;
    f.code = 0x07030002; // Motion Event
    // Counted from 0: the published information for this value reads "3 CH".
    f.param1 = 2;
    // Noon on 15 June 2009 in UTC, shown in the event as "2009/06/15 12:00:00".
    f.time = 1245067200;
    f.dvrAddress = dvr;
    f.dvrPort = 8080;
    f.userName = userName;
    // Set in each report on purpose: a test for a password that must not appear proves something
    // only if the input holds one.
    f.password = kPassword;
    ReceivedReport r;
    r.report = BuildEventReport(f);
    r.seq = seq;
    r.receivedMs = 1797327213000 + static_cast<std::int64_t>(seq);
    r.peerAddress = {198, 51, 100, 7};
    r.peerPort = static_cast<std::uint16_t>(50000 + seq % 1000);
    return r;
}

// Gives 0 for a payload that is not JSON or has no seq. No test publishes seq 0, so such a message
// stands out as an extra entry in the sets of numbers seen.
std::uint64_t SeqOf(const CSubscriber::Message& m) {
    return QJsonDocument::fromJson(m.payload).object().value(QLatin1String("seq")).toInteger();
}

bool WaitConnected(const CMqttForwarder& f, int ms = 10000) {
    return QTest::qWaitFor([&] { return f.IsConnected(); }, ms);
}

} // namespace

// Qt Test runs the private slots in the order declared, a slot ending in _data supplying the rows
// of its namesake. Tests that need a broker start their own on a port of its own, so they leave
// nothing behind for the next. What they share is the bus key file and the certificates.
class TestMqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void optionsFromSettings_data();
    void optionsFromSettings();
    void publishedEventHoldsTheRowAndNoPassword();
    void presenceOnlineThenOfflineAtCleanStop();
    void dvrStateRetainedAndCoalesced();
    void eventsWaitWhileTheBrokerIsAway();
    void overflowBeyondTheBoundIsCountedAndLoggedOnce();
    void lastWillAfterSigkill();
    void followerRebuildsTheReports_data();
    void followerRebuildsTheReports();
    void followerCountsMalformedMessages();
    void followerWaitsForTheBroker();
    void loginWithPasswordFile_data();
    void tlsWithCaFile();
    void loginWithPasswordFile();
    void tlsBrokerCrashIsOutlived();
    void tlsFailuresAreToldAndRetried_data();
    void tlsFailuresAreToldAndRetried();
    void frozenBrokerIsToldOf();
    void dropCountInTheNoteStaysTrue();
    void followerTakesOnlySignedMessagesOnce();
    void followerWithoutKeyTakesNothingAndSaysWhy();
    void busKeyFileRefused_data();
    void busKeyFileRefused();

private:
    // The certificates, made at the first TLS test; false when openssl is missing.
    bool Certificates();

    // Lives as long as the test object, so the key file is there for all tests and is removed at
    // the end.
    QTemporaryDir m_KeyDir;
    std::unique_ptr<CCertificates> m_pCerts;
};

void TestMqtt::initTestCase() {
    // QSKIP in initTestCase skips all the tests of the class, not just this function.
    if (CBroker::Program().isEmpty())
        QSKIP("mosquitto is not installed (scripts/deps.sh installs it)");
    g_strBusKeyFile = m_KeyDir.filePath(QStringLiteral("bus.key"));
    // With a line end, as an editor would leave it. WriteFile's default mode 0600 matters, because
    // a key file that others can read is refused.
    QVERIFY(WriteFile(g_strBusKeyFile, kBusKey + "\n"));
}

bool TestMqtt::Certificates() {
    if (!m_pCerts) {
        m_pCerts = std::make_unique<CCertificates>();
        if (!m_pCerts->Make())
            return false;
    }
    return true;
}

// The host column is empty where MQTT is off, which is still a valid setup. In the refused rows
// the columns after "valid" are fillers, as the test returns before reading them.
void TestMqtt::optionsFromSettings_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("id");
    QTest::newRow("no mqtt key: off, defaults") << QByteArray("port=8000\n") << true << QString()
                                                << 1883 << "kalvaro" << QSysInfo::machineHostName();
    // The topic is given with a slash at its end and expected without it, so that "site/north/"
    // does not lead to topics with an empty level.
    QTest::newRow("every key set")
        << QByteArray("mqtt=bus.site:8883\nmqtt_topic=site/north/\nmqtt_id=desk-2\n"
                      "mqtt_user=kv\nmqtt_password_file=/etc/kv.pw\nmqtt_cafile=/etc/ca.crt\n"
                      "bus_key_file=/etc/kv.key\n")
        << true << "bus.site" << 8883 << "site/north"
        << "desk-2";
    QTest::newRow("broker without a port") << QByteArray("mqtt=10.0.0.5\n") << true << "10.0.0.5"
                                           << 1883 << "kalvaro" << QSysInfo::machineHostName();
    QTest::newRow("port not a number refused")
        << QByteArray("mqtt=bus:mqtt\n") << false << QString() << 0 << QString() << QString();
    // "#" is a wildcard in MQTT subscriptions and is not allowed in a topic that is published to,
    // so the prefix is refused when the settings are read.
    QTest::newRow("wildcard in the topic refused")
        << QByteArray("mqtt=bus\nmqtt_topic=site/#\n") << false << QString() << 0 << QString()
        << QString();
}

void TestMqtt::optionsFromSettings() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("setup.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The rows hold only the keys; the section they belong to is added here. The file is closed
    // before CAppSettings opens it, so that it sees all the bytes.
    file.write("[App Setup]\n" + ini);
    file.close();
    CAppSettings settings(QFile::encodeName(file.fileName()).toStdString());
    QString why;
    const auto options = MqttOptionsFromSettings(settings, &why);
    QCOMPARE(options.has_value(), valid);
    if (!valid) {
        // A refusal has to come with a reason that can be shown.
        QVERIFY(!why.isEmpty());
        return;
    }
    QTEST(options->host, "host");
    QTEST(int(options->port), "port");
    QTEST(options->topic, "topic");
    // ReceiverId() and not the id field: without mqtt_id the rows expect the machine's host name.
    QTEST(options->ReceiverId(), "id");
    // Only the row with every key holds mqtt_user, so the text of the row decides which further
    // fields are checked.
    if (ini.contains("mqtt_user")) {
        QCOMPARE(options->user, QStringLiteral("kv"));
        QCOMPARE(options->passwordFile, QStringLiteral("/etc/kv.pw"));
        QCOMPARE(options->caFile, QStringLiteral("/etc/ca.crt"));
        QCOMPARE(options->busKeyFile, QStringLiteral("/etc/kv.key"));
    } else {
        QVERIFY(options->busKeyFile.isEmpty());
    }
}

void TestMqtt::publishedEventHoldsTheRowAndNoPassword() {
    CBroker broker;
    QVERIFY(broker.Start());
    // Events are not retained, so the subscription must stand before the first one is published.
    // Otherwise the subscriber would miss it.
    CSubscriber sub(broker.Port(), "site/+/event");
    QVERIFY(sub.WaitSubscribed());
    // Declared before the forwarder and so destroyed after it, which means that lines logged
    // during its shutdown are caught as well.
    CMqttLog log;
    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());
    forwarder.Publish(Report(1));
    forwarder.Publish(Report(2, "\xb0\xfc\xb8\xae", {10, 1, 2, 3})); // EUC-KR, not UTF-8
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{2}, 10000);
    // An event counts as published at the broker's acknowledgement, which may come after
    // the broker has passed the event on to the subscriber.
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{2}, 10000);
    QCOMPARE(forwarder.PendingCount(), std::size_t{0});

    const auto messages = sub.Messages();
    QCOMPARE(messages[0].topic, QByteArray("site/192.0.2.10/event"));
    QCOMPARE(messages[1].topic, QByteArray("site/10.1.2.3/event"));
    QVERIFY(!messages[0].retained);
    const QJsonObject o = QJsonDocument::fromJson(messages[0].payload).object();
    QCOMPARE(o.value("receiver").toString(), QStringLiteral("desk-1"));
    QCOMPARE(o.value("seq").toInteger(), 1);
    // The base time of Report() plus seq 1, read back from its text form without losing the
    // millisecond.
    QCOMPARE(ParseIsoTime(o.value("received").toString().toStdString()), 1797327213001);
    QCOMPARE(o.value("sender").toString(), QStringLiteral("198.51.100.7:50001"));
    QCOMPARE(o.value("dvr_address").toString(), QStringLiteral("192.0.2.10"));
    QCOMPARE(o.value("dvr_port").toInteger(), 8080);
    QCOMPARE(o.value("user_name").toString(), QStringLiteral("admin"));
    // The extra field is there only for a name that is not valid UTF-8, as the second event shows.
    QVERIFY(!o.contains("user_name_bytes"));
    QVERIFY(o.contains("dvr_model"));
    QCOMPARE(o.value("code").toInteger(), 0x07030002);
    QCOMPARE(o.value("category").toInteger(), 3);
    QCOMPARE(o.value("event").toString(), QStringLiteral("Motion Event"));
    QCOMPARE(o.value("time").toString(), QStringLiteral("2009/06/15 12:00:00"));
    QCOMPARE(o.value("information").toString(), QStringLiteral("3 CH"));
    // The 24 record bytes as 48 hex digits. The code stands there as 07030002, the time 1245067200
    // (0x4a3637c0) with its lowest byte first as c037364a, then param1 as 00000002 and zeros for
    // the rest.
    QCOMPARE(o.value("record").toString(),
             QStringLiteral("07030002c037364a00000002000000000000000000000000"));

    const QJsonObject eightBit = QJsonDocument::fromJson(messages[1].payload).object();
    // JSON text cannot hold these bytes as they are. The readable field takes each byte as one
    // Latin-1 character, and the second field keeps the exact bytes in hex: b0 fc b8 ae becomes
    // "b0fcb8ae".
    QCOMPARE(eightBit.value("user_name").toString(), QString::fromLatin1("\xb0\xfc\xb8\xae"));
    QCOMPARE(eightBit.value("user_name_bytes").toString(), QStringLiteral("b0fcb8ae"));

    // Searches the whole payload instead of one field, so the password would be found under any
    // key.
    for (const auto& m : messages)
        QVERIFY2(!m.payload.contains(kPassword), m.payload.constData());
    QVERIFY(!log.Lines().join('\n').contains(kPassword));
}

void TestMqtt::presenceOnlineThenOfflineAtCleanStop() {
    CBroker broker;
    QVERIFY(broker.Start());
    CSubscriber sub(broker.Port(), "site/desk-1/status");
    QVERIFY(sub.WaitSubscribed());
    // Held by pointer, so that it can be destroyed in the middle of the test while the subscriber
    // still listens.
    auto forwarder = std::make_unique<CMqttForwarder>(Options(broker.Port()));
    // The spy must be connected before Start, or it could miss the first note. An empty text is
    // the note for "nothing to report".
    QSignalSpy notes(forwarder.get(), &CMqttForwarder::statusChanged);
    QVERIFY(forwarder->Start());
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && notes.last().at(0).toString().isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{1}, 10000);
    QCOMPARE(sub.Messages()[0].payload, QByteArray("online"));

    // After a regular MQTT disconnect the broker discards the Last Will, so the "offline" expected
    // next has to be published by the forwarder itself.
    forwarder.reset(); // a clean shutdown
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{2}, 10000);
    QCOMPARE(sub.Messages()[1].payload, QByteArray("offline"));
    // Retained: whoever looks later sees it.
    CSubscriber later(broker.Port(), "site/desk-1/status");
    QTRY_COMPARE_WITH_TIMEOUT(later.Count(), std::size_t{1}, 10000);
    QCOMPARE(later.Messages()[0].payload, QByteArray("offline"));
    QVERIFY(later.Messages()[0].retained);
}

void TestMqtt::dvrStateRetainedAndCoalesced() {
    CBroker broker;
    QVERIFY(broker.Start());
    CSubscriber sub(broker.Port(), "site/+/state");
    QVERIFY(sub.WaitSubscribed());
    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));

    const QHostAddress dvr(QStringLiteral("192.0.2.10"));
    const QHostAddress other(QStringLiteral("192.0.2.11"));
    DvrStatus status;
    status.state = DvrState::Connected;
    // The first state of an address goes out without delay. Waiting for it makes sure that the
    // burst below falls into the hold time it started.
    forwarder.PublishState(dvr, status);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{1}, 10000);
    // A burst of changes within the second after it: they collapse into the latest one, and
    // another address is not held back by this one.
    for (int events = 1; events <= 50; ++events) {
        status.events = static_cast<std::uint64_t>(events);
        status.lastReportMs = 1797327213000;
        forwarder.PublishState(dvr, status);
    }
    // A default DvrStatus, published as "Closed". It overtakes the burst, because the hold counts
    // for each address on its own; hence it is message 1 and the burst's result message 2.
    forwarder.PublishState(other, DvrStatus{});
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{3}, 10000);
    // Longer than the one second hold, so a fourth message, if the burst had not been merged into
    // one, would have arrived by now.
    QTest::qWait(1500);
    const auto messages = sub.Messages();
    QCOMPARE(messages.size(), std::size_t{3});
    QCOMPARE(messages[0].topic, QByteArray("site/192.0.2.10/state"));
    const QJsonObject first = QJsonDocument::fromJson(messages[0].payload).object();
    // No report had come when this state was published, and that is told as null and not as a date
    // of time 0.
    QVERIFY(first.value("last_event").isNull());
    QCOMPARE(messages[1].topic, QByteArray("site/192.0.2.11/state"));
    QCOMPARE(QJsonDocument::fromJson(messages[1].payload).object().value("state").toString(),
             QStringLiteral("Closed"));
    QCOMPARE(messages[2].topic, QByteArray("site/192.0.2.10/state"));
    const QJsonObject last = QJsonDocument::fromJson(messages[2].payload).object();
    QCOMPARE(last.value("state").toString(), QStringLiteral("Connected"));
    // Out of 50 changes only the last one was sent; the 49 before it were replaced while waiting.
    QCOMPARE(last.value("events").toInteger(), 50);
    QCOMPARE(ParseIsoTime(last.value("last_event").toString().toStdString()), 1797327213000);
    QCOMPARE(last.value("receiver").toString(), QStringLiteral("desk-1"));

    // A new subscription gets just the one stored message of the topic, and it must be the latest
    // state.
    CSubscriber later(broker.Port(), "site/192.0.2.10/state");
    QTRY_COMPARE_WITH_TIMEOUT(later.Count(), std::size_t{1}, 10000);
    QVERIFY(later.Messages()[0].retained);
    QCOMPARE(later.Messages()[0].payload, messages[2].payload);
}

void TestMqtt::eventsWaitWhileTheBrokerIsAway() {
    // The subscriber's session and subscription survive the broker's restart, so that what
    // it receives depends on the forwarder alone.
    CBroker broker({}, true);
    QVERIFY(broker.Start());
    // With a client id the session is not a clean one. The broker keeps the subscription while the
    // subscriber is away and, being persistent, also across its own restart.
    CSubscriber sub(broker.Port(), "site/+/event", "test-subscriber");
    QVERIFY(sub.WaitSubscribed());
    CMqttForwarder forwarder(Options(broker.Port()));
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));
    std::uint64_t seq = 0;
    while (seq < 200)
        forwarder.Publish(Report(++seq));

    broker.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!forwarder.IsConnected(), 10000);
    QTRY_VERIFY(!notes.isEmpty() && !notes.last().at(0).toString().isEmpty());
    while (seq < 700)
        forwarder.Publish(Report(++seq));
    QTest::qWait(300);
    // Events 201 to 700 could not be sent, which makes 500. There may be more, as some of the
    // first 200 can still have been waiting for their acknowledgement at the stop.
    QVERIFY(forwarder.PendingCount() >= 500);
    QCOMPARE(forwarder.DroppedCount(), std::uint64_t{0});

    QVERIFY(broker.Start());
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PendingCount(), std::size_t{0}, 20000);
    // At least 700, because an event whose acknowledgement was lost is sent again. The set below
    // removes the duplicates before the numbers are checked.
    QTRY_VERIFY_WITH_TIMEOUT(sub.Count() >= 700, 20000);
    std::set<std::uint64_t> seen;
    for (const auto& m : sub.Messages())
        seen.insert(SeqOf(m));
    QCOMPARE(seen.size(), std::size_t{700}); // QoS 1: maybe twice, never missing
    // First 1, last 700 and 700 different numbers together prove that there is no gap.
    QCOMPARE(*seen.begin(), std::uint64_t{1});
    QCOMPARE(*seen.rbegin(), std::uint64_t{700});
    QTRY_VERIFY(notes.last().at(0).toString().isEmpty());
}

void TestMqtt::overflowBeyondTheBoundIsCountedAndLoggedOnce() {
    CBroker broker({}, true);
    QVERIFY(broker.Start());
    CSubscriber sub(broker.Port(), "site/+/event", "test-subscriber");
    QVERIFY(sub.WaitSubscribed());
    // Stopped before the forwarder exists, so nothing can leave the queue and the counts below are
    // exact. Stop rather than Kill, because the subscriber's session has to be saved.
    broker.Stop();

    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    options.queueCapacity = 10;
    CMqttForwarder forwarder(options);
    QVERIFY(forwarder.Start());
    for (std::uint64_t seq = 1; seq <= 25; ++seq)
        forwarder.Publish(Report(seq));
    // 25 events for 10 places leave 15 over. The drop is counted within Publish, so no waiting is
    // needed.
    QCOMPARE(forwarder.DroppedCount(), std::uint64_t{15});
    QCOMPARE(forwarder.PendingCount(), std::size_t{10});
    // One line for the whole episode, not one for each of the 15 drops.
    const QStringList full = log.Lines().filter(QStringLiteral("queue full"));
    QCOMPARE(full.size(), 1);

    QVERIFY(broker.Start());
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), 10u, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(sub.Count() >= 10, 20000);
    std::set<std::uint64_t> seen;
    for (const auto& m : sub.Messages())
        seen.insert(SeqOf(m));
    // Those that came first are kept; a full queue turns away the new event and does not push out
    // the oldest.
    QCOMPARE(seen, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // Room again: the next event goes through and the episode is summed up once.
    forwarder.Publish(Report(26));
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), 11u, 10000);
    QCOMPARE(log.Lines().filter(QStringLiteral("15 events were dropped")).size(), 1);
    QCOMPARE(log.Lines().filter(QStringLiteral("queue full")).size(), 1);
}

void TestMqtt::lastWillAfterSigkill() {
    // Without the variable the path is just "/mqtt_publisher", which normally does not exist, so
    // the test is skipped.
    const QString helper = qEnvironmentVariable("KALVARO_TEST_HELPERS") + "/mqtt_publisher";
    if (!QFile::exists(helper))
        QSKIP("mqtt_publisher not built");
    CBroker broker;
    QVERIFY(broker.Start());
    CSubscriber sub(broker.Port(), "site/desk-9/status");
    QVERIFY(sub.WaitSubscribed());

    // A process of its own, since the test is about a SIGKILL and that cannot be done to a
    // forwarder living inside the test.
    QProcess publisher;
    publisher.start(helper, {QStringLiteral("127.0.0.1"), QString::number(broker.Port()),
                             QStringLiteral("site"), QStringLiteral("desk-9")});
    QVERIFY(publisher.waitForStarted());
    QByteArray out;
    // The output may come in pieces, so each try adds what is new and searches the whole text.
    QTRY_VERIFY_WITH_TIMEOUT((out += publisher.readAllStandardOutput()).contains("published 1"),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{1}, 10000);
    QCOMPARE(sub.Messages()[0].payload, QByteArray("online"));

    publisher.kill(); // SIGKILL: no goodbye, only the broker can tell
    QVERIFY(publisher.waitForFinished());
    // The system closes the killed process's connection. The broker sees it end without an MQTT
    // disconnect and therefore publishes the Last Will.
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{2}, 10000);
    QCOMPARE(sub.Messages()[1].payload, QByteArray("offline"));
    CSubscriber later(broker.Port(), "site/desk-9/status");
    QTRY_COMPARE_WITH_TIMEOUT(later.Count(), std::size_t{1}, 10000);
    QCOMPARE(later.Messages()[0].payload, QByteArray("offline"));
    QVERIFY(later.Messages()[0].retained);
}

void TestMqtt::followerRebuildsTheReports_data() {
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<bool>("truncated");
    QTest::newRow("an ASCII user name") << QByteArray("admin") << false;
    QTest::newRow("a Korean user name in UTF-8")
        << QByteArray("\xea\xb4\x80\xeb\xa6\xac\xec\x9e\x90") << false;
    QTest::newRow("an 8-bit (EUC-KR) user name") << QByteArray("\xb0\xfc\xb8\xae") << false;
    // 31 ASCII characters plus the first byte of a three-byte character fill the 32-byte field.
    // The cut character makes the name invalid UTF-8, so it has to travel by way of its raw bytes.
    QTest::newRow("a UTF-8 name cut short by its 32-byte field")
        << QByteArray("abcdefghijklmnopqrstuvwxyz01234\xea") << false;
    // Two edge cases in one row: a name with no bytes at all, and the truncated flag set, which
    // must survive the way through the message.
    QTest::newRow("an empty user name, report cut short") << QByteArray() << true;
}

void TestMqtt::followerRebuildsTheReports() {
    QFETCH(QByteArray, userName);
    QFETCH(bool, truncated);
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttFollower follower(Options(broker.Port()));
    Arrivals arrived(follower);
    QVERIFY(follower.Start());
    // Events are not stored by the broker, so the follower must be subscribed before the forwarder
    // publishes.
    QTRY_VERIFY_WITH_TIMEOUT(follower.IsSubscribed(), 10000);
    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());

    std::vector<ReceivedReport> sent;
    // Starting at 101 makes the sender's numbers differ from the 1 to 3 that the follower gives
    // out, so a mix-up would show. The address ends in the same number and tells the three apart.
    for (std::uint64_t seq = 101; seq <= 103; ++seq) {
        ReceivedReport r =
            Report(seq, userName.toStdString(), {10, 0, 0, static_cast<std::uint8_t>(seq)});
        r.truncated = truncated;
        sent.push_back(r);
        forwarder.Publish(r);
    }
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 3, 10000);
    for (int i = 0; i < 3; ++i) {
        const auto got = arrived.at(i);
        const ReceivedReport& want = sent[static_cast<std::size_t>(i)];
        QCOMPARE(got.seq, std::uint64_t(i + 1)); // this console's own numbering
        QVERIFY(got.report.header.HasMagic());
        QCOMPARE(got.report.header.RecordLength(), 24u);
        QCOMPARE(got.report.header.DvrAddress(), want.report.header.DvrAddress());
        QCOMPARE(got.report.header.DvrPort(), want.report.header.DvrPort());
        QCOMPARE(QByteArray::fromStdString(got.report.header.UserName()), userName);
        QCOMPARE(got.report.header.Password(), std::string());
        QVERIFY(got.report.record.bytes == want.report.record.bytes);
        QCOMPARE(got.receivedMs, want.receivedMs);
        QCOMPARE(PeerText(got), PeerText(want));
        QCOMPARE(got.truncated, want.truncated);
        // Apart from the password, the header is the one that was sent.
        REPORT_HEADER wantHeader = want.report.header;
        // Clears the password field in a copy of the header sent. The comparison then covers all
        // the header's bytes, including those that have no check of their own above.
        std::fill_n(wantHeader.bytes.begin() + REPORT_HEADER::kPasswordOffset,
                    REPORT_HEADER::kTextFieldSize, 0);
        QVERIFY(got.report.header.bytes == wantHeader.bytes);
    }
    QCOMPARE(follower.MalformedCount(), std::uint64_t{0});
}

void TestMqtt::followerCountsMalformedMessages() {
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttLog log;
    CMqttFollower follower(Options(broker.Port()));
    Arrivals arrived(follower);
    QVERIFY(follower.Start());
    QTRY_VERIFY_WITH_TIMEOUT(follower.IsSubscribed(), 10000);

    CRawPublisher pub(broker.Port());
    QVERIFY(pub.IsConnected());
    // A complete message from another receiver id and run, and the base of the two damaged ones
    // below.
    const QByteArray good = QByteArray::fromStdString(EventJson(Report(7), "other", "run-1"));
    QByteArray badRecord = good;
    // Turns the first two hex digits of the record into letters that are not hex, while its length
    // stays right.
    badRecord.replace("\"record\":\"07", "\"record\":\"zz");
    QByteArray noRun = good;
    noRun.replace("\"run\":\"run-1\",", "");
    // Signed with the key, so that what is wrong is the message itself.
    const QList<QByteArray> payloads = {"not json}", "[1,2,3]}", "{\"seq\":1}",
                                        badRecord,   noRun,      good};
    // The good message goes last. One client's messages keep their order, so once it has arrived
    // the bad ones have been dealt with too.
    for (const QByteArray& p : payloads)
        pub.Publish(SignedWith(kBusKey, p));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
    // Six messages less the good one.
    QTRY_COMPARE(follower.MalformedCount(), std::uint64_t{5});
    // It was sent as seq 7; the follower numbers on its own, and the rejected messages used up no
    // number.
    QCOMPARE(arrived.at(0).seq, std::uint64_t{1});
    QCOMPARE(log.Lines().size(), 1); // once a minute, not once a message
}

void TestMqtt::followerWaitsForTheBroker() {
    CBroker broker;
    CMqttFollower follower(Options(broker.Port()));
    QSignalSpy notes(&follower, &CMqttFollower::statusChanged);
    Arrivals arrived(follower);
    // Start returns true without a broker, as it only begins the attempts. A missing connection is
    // told through the note instead.
    QVERIFY(follower.Start()); // nothing listens yet
    QTRY_VERIFY_WITH_TIMEOUT(
        !notes.isEmpty() && notes.last().at(0).toString().contains(QStringLiteral("No connection")),
        10000);
    // On the port chosen at construction, which is the one the follower has been trying all along.
    QVERIFY(broker.Start());
    QTRY_VERIFY_WITH_TIMEOUT(follower.IsSubscribed(), 10000);
    QTRY_VERIFY(notes.last().at(0).toString().isEmpty());
    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());
    forwarder.Publish(Report(5));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
}

void TestMqtt::loginWithPasswordFile_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("note");
    // A row with an empty note expects a working login. In the others, "started" tells where it
    // fails: false when the file is refused before connecting, true when it is the broker that
    // says no.
    QTest::newRow("owner-only file with the right password")
        << QByteArray(kPassword) << 0600 << true << QString();
    // The line end must not become part of the password, or the broker would refuse it. Mode 0400
    // shows that the file need not be writable.
    QTest::newRow("owner-only file with the password and a line end")
        << QByteArray(kPassword) + "\n"
        << 0400 << true << QString();
    QTest::newRow("wrong password: the broker refuses the login")
        << QByteArray("guess") << 0600 << true << QStringLiteral("refused the connection");
    QTest::newRow("group-readable file refused before connecting")
        << QByteArray(kPassword) << 0640 << false << QStringLiteral("group or others");
    // Write permission for others is refused just like read permission; 0602 has only the write
    // bit set.
    QTest::newRow("world-writable file refused before connecting")
        << QByteArray(kPassword) << 0602 << false << QStringLiteral("group or others");
}

void TestMqtt::loginWithPasswordFile() {
    QFETCH(QByteArray, password);
    QFETCH(int, mode);
    QFETCH(bool, started);
    QFETCH(QString, note);

    QTemporaryDir dir;
    const QString brokerPasswords = dir.filePath(QStringLiteral("broker-passwords"));
    const QString passwd = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
    QVERIFY(!passwd.isEmpty());
    // "-c" creates the file and "-b" takes the password from the command line, so the tool does
    // not ask for it.
    QCOMPARE(QProcess::execute(passwd, {QStringLiteral("-c"), QStringLiteral("-b"), brokerPasswords,
                                        QStringLiteral("kalvaro"), QString::fromLatin1(kPassword)}),
             0);
    // As allow_anonymous is named here, CBroker leaves out its own "true" line and a client
    // without a login is turned away.
    CBroker broker("allow_anonymous false\npassword_file " + QFile::encodeName(brokerPasswords) +
                   "\n");
    QVERIFY(broker.Start());

    const QString passwordFile = dir.filePath(QStringLiteral("mqtt-password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(password);
    file.close();
    // The mode is set after writing, since a file with mode 0400 could not be opened for writing
    // by a normal user.
    QVERIFY(::chmod(QFile::encodeName(passwordFile).constData(), static_cast<mode_t>(mode)) == 0);

    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    options.user = QStringLiteral("kalvaro");
    options.passwordFile = passwordFile;
    CMqttForwarder forwarder(options);
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QCOMPARE(forwarder.Start(), started);
    if (note.isEmpty()) {
        QVERIFY(WaitConnected(forwarder));
        forwarder.Publish(Report(1));
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), 1u, 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && notes.last().at(0).toString().contains(note),
                                 10000);
        QVERIFY(!forwarder.IsConnected());
    }
    // The password is never logged nor shown.
    QVERIFY(!log.Lines().join('\n').contains(kPassword));
    // All the notes are searched, not only the last one, as a slip in any of them would count.
    for (const auto& n : notes)
        QVERIFY(!n.at(0).toString().contains(kPassword));
}

void TestMqtt::tlsWithCaFile() {
    if (!Certificates())
        QSKIP("openssl is not installed: no certificates for the TLS broker");
    CBroker broker(m_pCerts->BrokerConf());
    QVERIFY(broker.Start());

    MqttOptions options = Options(broker.Port());
    options.caFile = m_pCerts->File("ca.crt");
    CMqttForwarder forwarder(options);
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));
    forwarder.Publish(Report(1));
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{1}, 10000);

    // A broker whose certificate the CA file did not sign is not talked to.
    options.caFile = m_pCerts->File("other-ca.crt");
    CMqttForwarder doubting(options);
    QSignalSpy notes(&doubting, &CMqttForwarder::statusChanged);
    // Start still succeeds: the certificate is judged only when the connection is made, on an
    // attempt that runs in the background.
    QVERIFY(doubting.Start());
    doubting.Publish(Report(2));
    QTRY_VERIFY_WITH_TIMEOUT(
        !notes.isEmpty() && notes.last().at(0).toString().contains(QStringLiteral("No connection")),
        10000);
    QVERIFY(!doubting.IsConnected());
    QCOMPARE(doubting.PublishedCount(), std::uint64_t{0});
}

void TestMqtt::tlsBrokerCrashIsOutlived() {
    if (!Certificates())
        QSKIP("openssl is not installed: no certificates for the TLS broker");
    CBroker broker(m_pCerts->BrokerConf());
    QVERIFY(broker.Start());
    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    options.caFile = m_pCerts->File("ca.crt");
    CMqttForwarder forwarder(options);
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));
    forwarder.Publish(Report(1));
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{1}, 10000);

    // Twice: the second crash finds the link that came back from the first.
    for (std::uint64_t seq = 2; seq <= 3; ++seq) {
        // SIGKILL leaves the broker no time for a TLS or MQTT goodbye, so the client has to cope
        // with a connection that simply breaks.
        broker.Kill();
        QTRY_VERIFY_WITH_TIMEOUT(!forwarder.IsConnected(), 10000);
        // Published while there is no broker. It must wait and go out after the return, which the
        // count below shows: 2 after the first round, 3 after the second.
        forwarder.Publish(Report(seq));
        QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && notes.last().at(0).toString().contains(
                                                         QStringLiteral("No connection")),
                                 10000);
        QVERIFY(broker.Start());
        QVERIFY(WaitConnected(forwarder, 15000));
        QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), seq, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().isEmpty(), 10000);
    }
    QVERIFY2(!log.Lines().filter(QStringLiteral("Lost the MQTT broker")).isEmpty(),
             qPrintable(log.Lines().join('\n')));
    // One line for each of the two returns, so reconnecting is neither kept quiet nor told
    // repeatedly.
    QCOMPARE(log.Lines().filter(QStringLiteral("again")).size(), 2);
}

void TestMqtt::tlsFailuresAreToldAndRetried_data() {
    // An empty value starts a broker without TLS, so the client's handshake meets a plain MQTT
    // port. Otherwise it names the certificate for BrokerConf.
    QTest::addColumn<QByteArray>("certificate"); // of the broker that fails; empty: plain
    QTest::addColumn<QString>("reason");         // in the note and the log
    QTest::newRow("TLS against a plain port") << QByteArray() << QStringLiteral("TLS: ");
    QTest::newRow("a certificate from another CA")
        << QByteArray("server-other") << QStringLiteral("TLS: certificate verify failed");
}

void TestMqtt::tlsFailuresAreToldAndRetried() {
    QFETCH(QByteArray, certificate);
    QFETCH(QString, reason);
    if (!Certificates())
        QSKIP("openssl is not installed: no certificates for the TLS broker");
    // In an optional, because the failing broker is later replaced by a working one. The port is
    // kept aside, as the object holding it is destroyed first.
    std::optional<CBroker> broker;
    broker.emplace(certificate.isEmpty() ? QByteArray()
                                         : m_pCerts->BrokerConf(certificate.constData()));
    QVERIFY(broker->Start());
    const quint16 port = broker->Port();

    CMqttLog log;
    MqttOptions options = Options(port);
    options.caFile = m_pCerts->File("ca.crt");
    CMqttForwarder forwarder(options);
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QVERIFY(forwarder.Start());
    forwarder.Publish(Report(1));
    // Ends at the opening bracket, so the check that follows proves that the reason stands
    // directly behind it.
    const QString prefix =
        QStringLiteral("No connection to the MQTT broker 127.0.0.1:%1 (").arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() && notes.last().at(0).toString().startsWith(prefix),
                             10000);
    const QString note = notes.last().at(0).toString();
    QVERIFY2(note.contains(prefix + reason), qPrintable(note));
    QTRY_VERIFY_WITH_TIMEOUT(!log.Lines().filter(prefix).isEmpty(), 10000);
    QVERIFY2(log.Lines().filter(prefix).first().contains(prefix + reason),
             qPrintable(log.Lines().join('\n')));
    QVERIFY(!forwarder.IsConnected());

    // The same port now speaks TLS with a certificate the client trusts: an attempt of the
    // back-off gets through, and what waited goes.
    broker.reset();
    // The port is passed on, because the forwarder keeps trying the old one. The default
    // certificate is the one signed by ca.crt, the file the forwarder was given at the start.
    broker.emplace(m_pCerts->BrokerConf(), false, port);
    QVERIFY(broker->Start());
    QVERIFY(WaitConnected(forwarder, 15000));
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{1}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().isEmpty(), 10000);
}

void TestMqtt::frozenBrokerIsToldOf() {
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    // Kept short so that the silence is noticed soon and the test need not wait long.
    options.answerTimeoutSeconds = 1;
    CMqttForwarder forwarder(options);
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));
    forwarder.Publish(Report(1));
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{1}, 10000);

    // A stopped process keeps its connections open, as the system goes on holding them. The client
    // sees no disconnect, only that acknowledgements stay away.
    QVERIFY(broker.Signal(SIGSTOP));
    for (std::uint64_t seq = 2; seq <= 20; ++seq)
        forwarder.Publish(Report(seq));
    // The result is kept and checked after SIGCONT. A failing QVERIFY returns at once and would
    // leave the broker frozen.
    const bool told = QTest::qWaitFor(
        [&] {
            return !notes.isEmpty() &&
                   notes.last().at(0).toString().contains(QStringLiteral("does not answer"));
        },
        10000);
    QVERIFY(broker.Signal(SIGCONT));
    QVERIFY(told);
    QVERIFY(forwarder.IsConnected()); // frozen, not gone: nothing is resent
    QCOMPARE(log.Lines().filter(QStringLiteral("acknowledged nothing")).size(), 1);

    // All 20 are acknowledged over the same connection, the 19 sent during the freeze included.
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{20}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().isEmpty(), 10000);
    QCOMPARE(log.Lines().filter(QStringLiteral("answers again")).size(), 1);
}

void TestMqtt::dropCountInTheNoteStaysTrue() {
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    options.queueCapacity = 100;
    CMqttForwarder forwarder(options);
    QSignalSpy notes(&forwarder, &CMqttForwarder::statusChanged);
    QVERIFY(forwarder.Start());
    QVERIFY(WaitConnected(forwarder));

    // While frozen the broker acknowledges nothing, so no place in the queue becomes free and the
    // number of drops can be worked out exactly.
    QVERIFY(broker.Signal(SIGSTOP));
    // 50,000 events in bursts over about a second, as a flood comes.
    std::uint64_t seq = 0;
    QElapsedTimer clock;
    clock.start();
    for (int burst = 0; burst < 50; ++burst) {
        for (int i = 0; i < 1000; ++i)
            forwarder.Publish(Report(++seq));
        // Gives the event loop a turn between bursts; without it the notes could not be sent while
        // the flood runs.
        QTest::qWait(20);
    }
    const qint64 floodMs = clock.elapsed();
    const std::uint64_t dropped = forwarder.DroppedCount();
    // 50,000 events less 100 places are 49,900 drops. It comes out exactly only because an event
    // keeps its place until it is acknowledged, not just until it is sent.
    QCOMPARE(dropped, seq - options.queueCapacity);
    const QString count = QStringLiteral("(%1 so far)").arg(dropped);
    // Waits for the final number. Notes come at a limited rate, so the last count has to follow
    // after the flood without a further drop to set it off. The broker is woken before the results
    // are checked.
    const bool shown = QTest::qWaitFor(
        [&] { return !notes.isEmpty() && notes.last().at(0).toString().contains(count); }, 5000);
    // The count moved with the drops, at a bounded rate.
    int dropNotes = 0;
    for (const auto& n : notes)
        dropNotes += n.at(0).toString().contains(QStringLiteral("events are dropped")) ? 1 : 0;
    QVERIFY(broker.Signal(SIGCONT));
    QVERIFY2(shown, qPrintable(notes.isEmpty() ? QString() : notes.last().at(0).toString()));
    QVERIFY2(dropNotes >= 2, qPrintable(QString::number(dropNotes)));
    // One note for each full interval of the flood, plus 3 for those at its start and end. Without
    // the limit there could be as many as there were drops.
    QVERIFY2(dropNotes <= floodMs / CMqttForwarder::kNoteIntervalMs + 3,
             qPrintable(QStringLiteral("%1 notes in %2 ms").arg(dropNotes).arg(floodMs)));

    // Once the broker takes what waited, the note says so without another event.
    QTRY_COMPARE_WITH_TIMEOUT(forwarder.PublishedCount(), std::uint64_t{100}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().isEmpty(), 10000);
    QCOMPARE(log.Lines().filter(QStringLiteral("%1 events were dropped").arg(dropped)).size(), 1);
}

void TestMqtt::followerTakesOnlySignedMessagesOnce() {
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttLog log;
    CMqttFollower follower(Options(broker.Port()));
    QSignalSpy notes(&follower, &CMqttFollower::statusChanged);
    Arrivals arrived(follower);
    QVERIFY(follower.Start());
    QTRY_VERIFY_WITH_TIMEOUT(follower.IsSubscribed(), 10000);
    // Records the genuine signed messages, which are altered and sent again below.
    CSubscriber sub(broker.Port(), "site/+/event");
    QVERIFY(sub.WaitSubscribed());
    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());
    for (std::uint64_t seq = 1; seq <= 3; ++seq)
        forwarder.Publish(Report(seq));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.Count(), std::size_t{3}, 10000);
    const auto real = sub.Messages();
    // A first check that the forwarder's messages carry a mac at all; without one the cases below
    // would prove nothing.
    QVERIFY(SplitMac(real[0].payload.toStdString()));

    // What anyone who can publish there might send, each with a seq this receiver has not
    // used yet where the seq matters.
    CRawPublisher pub(broker.Port());
    QVERIFY(pub.IsConnected());
    // Makes a message without a mac, with its own user name and address. Receiver id and run are
    // those of the real forwarder, so that nothing but the signature can give it away.
    const auto forge = [&](std::uint64_t seq, const QByteArray& run) {
        ReceivedReport r = Report(seq, "attacker", {203, 0, 113, 66});
        return QByteArray::fromStdString(EventJson(r, "desk-1", run.toStdString()));
    };
    const QByteArray run = QByteArray::fromStdString(forwarder.RunId());
    QByteArray tampered = real[2].payload;
    tampered.replace("\"user_name\":\"admin\"", "\"user_name\":\"adm1n\"");
    // Makes sure the replacement found its text. An unchanged message would be counted as
    // repeated, not as badly signed.
    QVERIFY(tampered != real[2].payload);
    pub.Publish(forge(4, run));                                  // unsigned
    // This key has 32 bytes as well, so it differs in its value and not in its length.
    pub.Publish(SignedWith(QByteArray(32, 'k'), forge(5, run))); // another key
    pub.Publish(tampered);                                       // altered after signing
    pub.Publish(real[2].payload);                                // a duplicate delivery
    pub.Publish(real[0].payload);                                // a replay, backwards
    QTRY_COMPARE_WITH_TIMEOUT(follower.UnsignedCount(), std::uint64_t{1}, 10000);
    // The one signed with another key and the one altered after signing.
    QTRY_COMPARE_WITH_TIMEOUT(follower.BadMacCount(), std::uint64_t{2}, 10000);
    // Both carry a valid mac, but their numbers, 3 and 1, are not beyond the last one taken, which
    // was 3.
    QTRY_COMPARE_WITH_TIMEOUT(follower.RepeatedCount(), std::uint64_t{2}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() &&
                                 notes.last().at(0).toString().contains(QStringLiteral(
                                     "5 messages from the bus dropped (1 unsigned, 2 badly "
                                     "signed, 2 repeated)")),
                             5000);

    // Events 4 to 9 never reach the bus: the next one tells of the gap.
    forwarder.Publish(Report(10));
    forwarder.Publish(Report(11));
    QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 5, 10000);
    // From 3 to 10 there are 10 - 3 - 1 = 6 numbers missing. The forged messages with 4 and 5 must
    // not count as received, or the sum would be smaller.
    QCOMPARE(follower.MissingCount(), std::uint64_t{6});
    QTRY_VERIFY_WITH_TIMEOUT(notes.last().at(0).toString().contains(
                                 QStringLiteral("6 events never arrived (latest: 6 of desk-1, "
                                                "seq 4–9)")),
                             5000);
    QCOMPARE(log.Lines().filter(QStringLiteral("seq 4–9")).size(), 1);
    QCOMPARE(log.Lines().filter(QStringLiteral("Dropped a message")).size(), 1); // a minute's
    // The forged and altered messages bore other names, so "admin" throughout means that none of
    // them became a report.
    for (int i = 0; i < arrived.size(); ++i)
        QCOMPARE(QByteArray::fromStdString(arrived.at(i).report.header.UserName()),
                 QByteArray("admin"));
    QCOMPARE(follower.MalformedCount(), std::uint64_t{0});
}

void TestMqtt::followerWithoutKeyTakesNothingAndSaysWhy() {
    CBroker broker;
    QVERIFY(broker.Start());
    CMqttLog log;
    MqttOptions options = Options(broker.Port());
    options.busKeyFile.clear();
    CMqttFollower follower(options);
    QSignalSpy notes(&follower, &CMqttFollower::statusChanged);
    Arrivals arrived(follower);
    // A follower without a key still starts and subscribes, so that it can say why it takes
    // nothing. A key file that is named but refused makes Start fail instead, as busKeyFileRefused
    // shows.
    QVERIFY(follower.Start());
    QTRY_VERIFY_WITH_TIMEOUT(follower.IsSubscribed(), 10000);
    QVERIFY(!log.Lines().filter(QStringLiteral("No bus_key_file")).isEmpty());

    CMqttForwarder forwarder(Options(broker.Port()));
    QVERIFY(forwarder.Start());
    forwarder.Publish(Report(1)); // signed: still nothing this follower could check
    // Counted apart from unsigned and badly signed messages, since without a key neither can be
    // told.
    QTRY_COMPARE_WITH_TIMEOUT(follower.UncheckedCount(), std::uint64_t{1}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!notes.isEmpty() &&
                                 notes.last().at(0).toString().contains(QStringLiteral(
                                     "No bus_key_file is set: events from the broker "
                                     "are not taken (1 so far)")),
                             5000);
    QCOMPARE(arrived.size(), 0);
}

void TestMqtt::busKeyFileRefused_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("note");
    QTest::newRow("group-readable") << kBusKey << 0640 << QStringLiteral("group or others");
    // 31 characters and a line end make a file of 32 bytes. The line end must not count towards
    // the length, or this key would pass.
    QTest::newRow("shorter than 32 bytes") << QByteArray("0123456789abcdef0123456789abcde\n")
                                           << 0600 << QStringLiteral("fewer than 32 bytes");
    // Mode 0 stands for "do not create the file".
    QTest::newRow("missing") << QByteArray() << 0 << QStringLiteral("cannot be read");
}

void TestMqtt::busKeyFileRefused() {
    QFETCH(QByteArray, key);
    QFETCH(int, mode);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bus.key"));
    if (mode != 0)
        QVERIFY(WriteFile(path, key, mode));
    // No broker runs on this port and none is needed: the key file is judged before any connection
    // is tried.
    MqttOptions options = Options(FreePort());
    options.busKeyFile = path;
    CMqttLog log;
    CMqttForwarder forwarder(options);
    CMqttFollower follower(options);
    QSignalSpy forwarderNotes(&forwarder, &CMqttForwarder::statusChanged);
    QSignalSpy followerNotes(&follower, &CMqttFollower::statusChanged);
    QVERIFY(!forwarder.Start());
    QVERIFY(!follower.Start());
    QTRY_VERIFY(!forwarderNotes.isEmpty() && !followerNotes.isEmpty());
    QVERIFY2(forwarderNotes.last().at(0).toString().contains(note),
             qPrintable(forwarderNotes.last().at(0).toString()));
    QVERIFY(followerNotes.last().at(0).toString().contains(note));
    // Two lines, one from the forwarder and one from the follower.
    QCOMPARE(log.Lines().filter(note).size(), 2);
    // The reason for a refusal may name the file but must not show what is in it.
    QVERIFY(!log.Lines().join('\n').contains(QString::fromLatin1(kBusKey)));
}

// Runs with a QCoreApplication: signals, timers and processes get their event loop, and no display
// is needed. The moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
