// Desktop notifications on a private session bus (a dbus-daemon started by the
// test) with a stand-in notification server that records what it is sent and
// reports clicks and closes as a desktop's server does.
//
// The stand-in lives in the test's own thread: had the notifier waited for a
// reply anywhere, the server could not have answered and the test would hang.
#include "PrivateSessionBus.h"
#include "popup/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Drives CDesktopNotifier over a real bus and checks both directions of the traffic. The
// notifier's calls travel from its own connection to CStandInServer, which records them and
// answers with ids counted from 100; SendSignal returns clicks and closings from the connection
// named "server". Both ends share one thread, so the tests wait with QTRY_ macros or qWait, which
// run the event loop; a check right after a call would find nothing. initTestCase must have set
// the bus address first, StartServer must come before SendSignal, and cleanup takes the server off
// the bus after each test.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// One recorded call. Notify() fills it by position, so the fields must keep the order of that
// method's parameters.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

} // namespace

// What the desktop's server would be; records each Notify.
class CStandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<NotifyCall> m_Calls;
    // Read whenever a client asks. "body-markup" is left out, so a test that wants escaped text
    // adds it before StartServer.
    QStringList m_Capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // The first notice gets id 100, the second 101, and so on; the tests rely on these numbers
    // when they send signals. They differ from the event numbers used, so mixing up the two would
    // show.
    uint m_nNextId = 100;

public slots:
    // The parameter types become the D-Bus signature of the exported method, so changing one would
    // make the notifier's calls miss it. The return value is the reply; replacesId is recorded but
    // has no effect on the id given.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        m_Calls.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return m_nNextId++;
    }
    QStringList GetCapabilities() { return m_Capabilities; }
    // Only records the request. It sends no NotificationClosed; a test that needs that signal
    // sends it itself.
    void CloseNotification(uint id) { m_Closed.append(id); }

public:
    // Ids in the order the closing was asked for, so a test can compare the whole list.
    QList<uint> m_Closed;
};

class TestDesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void withoutServerFallsBack();
    void noticeCarriesTheEvent_data();
    void noticeCarriesTheEvent();
    void noticeCarriesTheEventsReference();
    void clickReportsTheEventNumber();
    void closedNoticeIsForgotten();
    void handledNoticesAreWithdrawn();
    void serverComingAndGoingIsFollowed();
    void markupServerGetsEscapedText_data();
    void markupServerGetsEscapedText();

private:
    QDBusConnection Connection(const QString& name);
    void StartServer(CStandInServer& server);
    void StopServer();
    void SendSignal(const QString& name, const QVariantList& args);

    QTemporaryDir m_Dir;
    QProcess m_Daemon;
    // Address of the private bus, set once by initTestCase and used for each connection made
    // afterwards.
    QString m_strAddress;
    // Counts up over the whole run and is not reset between tests, so no connection name comes
    // twice.
    int m_nConnections = 0;
};

// connectToBus hands back the existing connection when a name is already in use, so a number is
// added: the probe is "probe1", the first test's client "client2". Each notifier thus starts on a
// connection without leftovers.
QDBusConnection TestDesktopNotifier::Connection(const QString& name) {
    return QDBusConnection::connectToBus(m_strAddress, name + QString::number(++m_nConnections));
}

void TestDesktopNotifier::initTestCase() {
    QVERIFY(m_Dir.isValid());
    QString why;
    m_strAddress = StartPrivateSessionBus(m_Daemon, m_Dir.path(), &why);
    QVERIFY2(!m_strAddress.isEmpty(), qPrintable(why));
    // Shows that the address really takes connections before any test depends on it.
    QVERIFY(Connection(QStringLiteral("probe")).isConnected());
}

void TestDesktopNotifier::cleanupTestCase() {
    m_Daemon.terminate();
    // Waits for the daemon to end, so that m_Daemon is not destroyed with its process still
    // running.
    m_Daemon.waitForFinished();
}

void TestDesktopNotifier::cleanup() {
    StopServer();
}

// The object is registered before the name: once the name shows up on the bus, a client may call
// at once and must find something at the path.
void TestDesktopNotifier::StartServer(CStandInServer& server) {
    QDBusConnection bus = QDBusConnection::connectToBus(m_strAddress, QStringLiteral("server"));
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(kService));
}

// Closing the connection makes the bus release the service name, which is how a client sees a
// server disappear.
void TestDesktopNotifier::StopServer() {
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

void TestDesktopNotifier::SendSignal(const QString& name, const QVariantList& args) {
    // kService serves as the interface name here; the specification uses the same string for the
    // bus name and the interface.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, name);
    signal.setArguments(args);
    // Looks up the connection opened by StartServer by its name, so the signal comes from the
    // owner of the service, as it would on a desktop.
    QVERIFY(QDBusConnection(QStringLiteral("server")).send(signal));
}

void TestDesktopNotifier::withoutServerFallsBack() {
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    // Nothing is known before the event loop has run, and unknown must read as not available. Once
    // the check is done the answer stays no, as no server was started.
    QVERIFY(!notifier.IsAvailable());
    QTRY_VERIFY(notifier.IsChecked());
    QVERIFY(!notifier.IsAvailable());

    // A notice sent anyway comes back as failed, with its number.
    QSignalSpy failed(&notifier, &CDesktopNotifier::notifyFailed);
    // This also demands the warning: Qt Test fails the test if no matching message arrives.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("notification server did not take")));
    notifier.Notify(17, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"));
    notifier.Notify(18, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"));
    QTRY_COMPARE(failed.count(), 2);
    QCOMPARE(failed[0][0].toULongLong(), 17u);
    QCOMPARE(failed[1][0].toULongLong(), 18u);

    // A bus that is not there at all.
    CDesktopNotifier offline(QDBusConnection(QStringLiteral("never connected")));
    // No reply can come over a connection that was never made, so the check must count as done
    // right away, without a turn of the event loop.
    QVERIFY(offline.IsChecked());
    QVERIFY(!offline.IsAvailable());
}

// The summary names the event and the DVR (its name, or its address while it has none); the
// urgency hint follows the event's severity, and travels as a byte for the server to honour it.
void TestDesktopNotifier::noticeCarriesTheEvent_data() {
    QTest::addColumn<int>("urgency"); // -1: the caller names none
    QTest::addColumn<QString>("dvrName");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("hint");
    const QString byAddress = QStringLiteral("Motion Event \u2014 192.0.2.10");
    QTest::newRow("critical") << int(CDesktopNotifier::Urgency::Critical) << QString() << byAddress
                              << 2;
    QTest::newRow("alarm") << int(CDesktopNotifier::Urgency::Normal) << QString() << byAddress << 1;
    QTest::newRow("info") << int(CDesktopNotifier::Urgency::Low) << QString() << byAddress << 0;
    QTest::newRow("none named: critical") << -1 << QString() << byAddress << 2;
    QTest::newRow("a named DVR") << int(CDesktopNotifier::Urgency::Normal)
                                 << QStringLiteral("Gate 3") << "Motion Event \u2014 Gate 3" << 1;
}

void TestDesktopNotifier::noticeCarriesTheEvent() {
    QFETCH(int, urgency);
    QFETCH(QString, dvrName);
    QFETCH(QString, summary);
    QFETCH(int, hint);
    CStandInServer server;
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());

    // The row with -1 goes through the short call, so that the default urgency itself is tested;
    // -1 is not cast to an Urgency.
    if (urgency < 0)
        notifier.Notify(41, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"));
    else
        notifier.Notify(41, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"), {},
                        static_cast<CDesktopNotifier::Urgency>(urgency), dvrName);
    QTRY_COMPARE(server.m_Calls.size(), 1);
    const NotifyCall& call = server.m_Calls[0];
    QCOMPARE(call.appName, QStringLiteral("Kalvaro"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("kalvaro"));
    QCOMPARE(call.summary, summary);
    QCOMPARE(call.body, QStringLiteral("DVR(192.0.2.10) in the Event(Motion Event) occurred."));
    // Actions are a flat list of key and label in turn, so the count is even and the label of
    // "default" stands right after it.
    QVERIFY(call.actions.size() % 2 == 0);
    QCOMPARE(call.actions.value(call.actions.indexOf(QStringLiteral("default")) + 1),
             QStringLiteral("Show"));
    const QVariant urgencyHint = call.hints.value(QStringLiteral("urgency"));
    // The type is checked before the value, because value<uchar>() would convert an int hint
    // without complaint and hide that it travelled as the wrong type.
    QCOMPARE(urgencyHint.metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(int(urgencyHint.value<uchar>()), hint);
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("kalvaro"));
    // -1 leaves it to the server how long the notice stays.
    QCOMPARE(call.expireTimeout, -1);
}

// The reference across runs, for the operator in the body and for tools in a hint of its own.
void TestDesktopNotifier::noticeCarriesTheEventsReference() {
    CStandInServer server;
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());
    // One notice with a reference and one without go through the same notifier, so the second also
    // shows that nothing is carried over from the first.
    notifier.Notify(42, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"),
                    QStringLiteral("17-42"));
    notifier.Notify(43, QStringLiteral("192.0.2.10"), QStringLiteral("Motion Event"));
    QTRY_COMPARE(server.m_Calls.size(), 2);
    QCOMPARE(server.m_Calls[0].body,
             QStringLiteral("DVR(192.0.2.10) in the Event(Motion Event) occurred.\nRef 17-42"));
    QCOMPARE(server.m_Calls[0].hints.value(QStringLiteral("x-kalvaro-ref")).toString(),
             QStringLiteral("17-42"));
    // Without a journal there is no reference: the body as it always was, no hint.
    QCOMPARE(server.m_Calls[1].body,
             QStringLiteral("DVR(192.0.2.10) in the Event(Motion Event) occurred."));
    QVERIFY(!server.m_Calls[1].hints.contains(QStringLiteral("x-kalvaro-ref")));
}

void TestDesktopNotifier::clickReportsTheEventNumber() {
    CStandInServer server;
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());
    QSignalSpy clicked(&notifier, &CDesktopNotifier::clicked);

    // 2^40 + 3 is 1099511627779; cut to 32 bits it would be 3, and the last check would fail.
    const quint64 big = (quint64(1) << 40) + 3; // numbers beyond 32 bits survive
    notifier.Notify(7, QStringLiteral("10.0.0.1"), QStringLiteral("Power On"));
    notifier.Notify(big, QStringLiteral("10.0.0.2"), QStringLiteral("Storage Fail"));
    QTRY_COMPARE(server.m_Calls.size(), 2);
    // m_Calls grows when the call arrives, while the reply with the id is still on its way back. A
    // click sent before that reply would name an id the notifier does not know yet.
    QTest::qWait(50); // the replies carrying the ids reach the notifier

    SendSignal(QStringLiteral("ActionInvoked"), {100u, QStringLiteral("default")}); // event 7
    SendSignal(QStringLiteral("ActionInvoked"), {101u, QStringLiteral("other")});   // no click
    SendSignal(QStringLiteral("ActionInvoked"), {555u, QStringLiteral("default")}); // not ours
    SendSignal(QStringLiteral("ActionInvoked"), {101u, QStringLiteral("default")}); // event big
    QTRY_COMPARE(clicked.count(), 2);
    // QTRY_COMPARE is content as soon as the count is 2; the extra time lets a surplus click
    // arrive and be noticed.
    QTest::qWait(100);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(clicked[0][0].toULongLong(), 7u);
    QCOMPARE(clicked[1][0].toULongLong(), big);
}

void TestDesktopNotifier::closedNoticeIsForgotten() {
    CStandInServer server;
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());
    QSignalSpy clicked(&notifier, &CDesktopNotifier::clicked);
    notifier.Notify(1, QStringLiteral("10.0.0.1"), QStringLiteral("Power On"));
    notifier.Notify(2, QStringLiteral("10.0.0.1"), QStringLiteral("Power On"));
    QTRY_COMPARE(server.m_Calls.size(), 2);
    QTest::qWait(50);

    SendSignal(QStringLiteral("NotificationClosed"), {100u, 2u}); // dismissed by the user
    // Id 100 was closed just before, so this click must go unreported, while 101 is still known
    // and reports event 2.
    SendSignal(QStringLiteral("ActionInvoked"), {100u, QStringLiteral("default")});
    SendSignal(QStringLiteral("ActionInvoked"), {101u, QStringLiteral("default")});
    QTRY_COMPARE(clicked.count(), 1);
    QTest::qWait(100);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked[0][0].toULongLong(), 2u);
}

// An event handled here takes its notice back; at the end every notice still shown goes.
void TestDesktopNotifier::handledNoticesAreWithdrawn() {
    CStandInServer server;
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());
    for (quint64 seq = 1; seq <= 3; ++seq)
        notifier.Notify(seq, QStringLiteral("10.0.0.1"), QStringLiteral("Power On"));
    QTRY_COMPARE(server.m_Calls.size(), 3);
    QTest::qWait(50); // the replies carrying the ids (100, 101, 102) reach the notifier

    // Takes the event's number, not the server's id: event 2 has id 101, and that is what the
    // server is asked to close.
    notifier.Withdraw(2);
    notifier.Withdraw(9); // never shown: nothing to take back
    QTRY_COMPARE(server.m_Closed, QList<uint>{101u});
    SendSignal(QStringLiteral("NotificationClosed"), {100u, 2u}); // the user closed event 1's
    // The closing has to reach the notifier before WithdrawAll, or id 100 would be closed as well.
    // With 101 withdrawn and 100 closed by the user, only 102 is left.
    QTest::qWait(50);

    notifier.WithdrawAll();
    QTRY_COMPARE(server.m_Closed, (QList<uint>{101u, 102u}));
    notifier.WithdrawAll(); // nothing left
    QTest::qWait(50);
    QCOMPARE(server.m_Closed.size(), 2);
}

void TestDesktopNotifier::serverComingAndGoingIsFollowed() {
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsChecked());
    QVERIFY(!notifier.IsAvailable());
    // Made after the first check is done, so only the coming and going below is counted.
    QSignalSpy changes(&notifier, &CDesktopNotifier::availabilityChanged);

    CStandInServer server;
    StartServer(server);
    QTRY_VERIFY(notifier.IsAvailable());
    StopServer();
    QTRY_VERIFY(!notifier.IsAvailable());
    // One change each way: a repeated report of the same state would raise the count.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes[0][0].toBool(), true);
    QCOMPARE(changes[1][0].toBool(), false);
}

// Only the body depends on the server: "<b>Door & Gate" has its <, > and & replaced when the
// server reads markup and stays as it is otherwise.
void TestDesktopNotifier::markupServerGetsEscapedText_data() {
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");
    QTest::newRow("server reads markup")
        << true << "DVR(10.0.0.1) in the Event(&lt;b&gt;Door &amp; Gate) occurred.";
    QTest::newRow("server shows plain text")
        << false << "DVR(10.0.0.1) in the Event(<b>Door & Gate) occurred.";
}

void TestDesktopNotifier::markupServerGetsEscapedText() {
    QFETCH(bool, markup);
    QFETCH(QString, body);
    CStandInServer server;
    // Set before the server goes on the bus, since the notifier may ask for the capabilities as
    // soon as it sees the name.
    if (markup)
        server.m_Capabilities << QStringLiteral("body-markup");
    StartServer(server);
    CDesktopNotifier notifier(Connection(QStringLiteral("client")));
    QTRY_VERIFY(notifier.IsAvailable());
    QTest::qWait(50); // the capabilities' answer
    notifier.Notify(3, QStringLiteral("10.0.0.1"), QStringLiteral("<b>Door & Gate"));
    QTRY_COMPARE(server.m_Calls.size(), 1);
    QCOMPARE(server.m_Calls[0].body, body);
    // The summary stays unescaped in both rows, as the specification has markup in the body only.
    QCOMPARE(server.m_Calls[0].summary, QStringLiteral("<b>Door & Gate \u2014 10.0.0.1"));
}

// Makes a QCoreApplication, whose event loop the D-Bus traffic needs, but no GUI, so the test runs
// without a display.
QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktop_notifier.moc"
