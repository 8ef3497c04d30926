// The acknowledgement as the operator meets it: wherever an event is acknowledged its popup
// and its desktop notification go, the journal records who acknowledged it and why, and
// "Acknowledge All" clears every open event after one question; every end of the program
// takes its notifications back, and the first event after a start is notified like the others.
//
// The desktop's notification server is a stand-in on a session bus of the test's own (a
// dbus-daemon started here); the program's session bus is that bus. The stand-in runs on a
// thread of its own, so that it answers while the program waits for the bus at its end.
#include "MainWindowFixture.h"
#include "PrivateSessionBus.h"
#include "TestSupport.h"

#include "app/MessageBox.h"
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kServerConnection = QStringLiteral("stand-in notification server");

// An event from DVR 10.0.0.<n>: the notice's body names the address, so each notice is
// known by its DVR.
QByteArray EventFrom(int n) {
    TestReport report;
    report.address[0] = 10;
    report.address[1] = 0;
    report.address[2] = 0;
    report.address[3] = static_cast<std::uint8_t>(n);
    return report.Bytes();
}

QString AddressOf(int n) {
    return QStringLiteral("DVR(10.0.0.%1)").arg(n);
}

QAction* FindAction(QWidget* window, const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// How the journal holds the record: "open" or "acknowledged", who, why ("-" for none).
QStringList JournalRecord(const QString& folder, qint64 id) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("kalvaro.db")));
    sqlite3* db = nullptr;
    QStringList fields;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT ack, ack_by, ack_note FROM events WHERE id = ?", -1, &s,
                           nullptr);
        sqlite3_bind_int64(s, 1, id);
        if (sqlite3_step(s) == SQLITE_ROW) {
            fields << (sqlite3_column_type(s, 0) == SQLITE_NULL ? "open" : "acknowledged");
            for (int c = 1; c <= 2; ++c)
                fields << (sqlite3_column_type(s, c) == SQLITE_NULL
                               ? QStringLiteral("-")
                               : QString::fromUtf8(
                                     reinterpret_cast<const char*>(sqlite3_column_text(s, c))));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return fields;
}

QString LoginName() {
    const passwd* account = getpwuid(geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString();
}

} // namespace

// What the desktop's server would be; records what it is sent.
class CStandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    static constexpr uint kFirstId = 100;

    // Each notice is answered this late: answers are still on their way when the test acts.
    void SetAnswerDelayMs(int ms) { m_nDelayMs.storeRelaxed(ms); }
    int NoticeCount() const {
        QMutexLocker lock(&m_Mutex);
        return static_cast<int>(m_Bodies.size());
    }
    // The id of the notice of DVR 10.0.0.<n>'s event; 0 while there is none.
    uint IdOf(int n) const {
        QMutexLocker lock(&m_Mutex);
        for (qsizetype i = 0; i < m_Bodies.size(); ++i) {
            if (m_Bodies[i].contains(AddressOf(n)))
                return kFirstId + static_cast<uint>(i);
        }
        return 0;
    }
    QList<uint> Closed() const {
        QMutexLocker lock(&m_Mutex);
        return m_Closed;
    }
    bool IsClosed(int n) const { return IdOf(n) != 0 && Closed().contains(IdOf(n)); }

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        if (const int delay = m_nDelayMs.loadRelaxed())
            QThread::msleep(static_cast<unsigned long>(delay));
        QMutexLocker lock(&m_Mutex);
        m_Bodies.append(body);
        return kFirstId + static_cast<uint>(m_Bodies.size() - 1);
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint id) {
        QMutexLocker lock(&m_Mutex);
        m_Closed.append(id);
    }

private:
    mutable QMutex m_Mutex;
    QStringList m_Bodies;
    QList<uint> m_Closed;
    QAtomicInt m_nDelayMs{0};
};

class TestAcknowledge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstEventIsNotified_data();
    void firstEventIsNotified();
    void acknowledgementWithdrawsAndRecordsWhoAndWhy_data();
    void acknowledgementWithdrawsAndRecordsWhoAndWhy();
    void acknowledgeAllAsksOnceAndClearsEveryOpenEvent();
    void everyEndWithdrawsTheNotifications_data();
    void everyEndWithdrawsTheNotifications();
    void stopSignalWithdrawsTheNotifications();

private:
    // A window on notify=<notify> with the extra settings lines; popups that stay until taken
    // away and slide fast.
    bool OpenWindow(const QString& notify, const QString& more = {});
    CStandInServer* StartServer();
    void StopServer();
    bool Click(uint id);
    // Whether the popup of DVR 10.0.0.<n>'s event is on screen, wholly (not sliding).
    bool PopupShown(int n) const;

    QTemporaryDir m_Dir;
    QProcess m_Daemon;
    QString m_strAddress;
    std::unique_ptr<QThread> m_pServerThread;
    CStandInServer* m_pServer = nullptr;
    std::unique_ptr<MainWindowFixture> m_pWindow;
};

void TestAcknowledge::initTestCase() {
    InitKalvaroResources();
    CMessageBox::SetRecording(true);
    QVERIFY(m_Dir.isValid());
    QString why;
    m_strAddress = StartPrivateSessionBus(m_Daemon, m_Dir.path(), &why);
    QVERIFY2(!m_strAddress.isEmpty(), qPrintable(why));
    // The program's session bus is this one (it is made at its first use, after this).
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_strAddress.toUtf8());
    QDBusConnection session = QDBusConnection::sessionBus();
    QVERIFY(session.isConnected());
    QDBusConnection probe = QDBusConnection::connectToBus(m_strAddress, QStringLiteral("probe"));
    QVERIFY(probe.interface()->isServiceRegistered(session.baseService()));
}

void TestAcknowledge::init() {
    QVERIFY(StartServer());
}

void TestAcknowledge::cleanup() {
    m_pWindow.reset();
    StopServer();
    CMessageBox::TakeRecorded();
    CMessageBox::SetAnswer(true);
}

void TestAcknowledge::cleanupTestCase() {
    m_Daemon.terminate();
    m_Daemon.waitForFinished();
}

CStandInServer* TestAcknowledge::StartServer() {
    StopServer();
    m_pServerThread = std::make_unique<QThread>();
    m_pServerThread->start();
    m_pServer = new CStandInServer;
    m_pServer->moveToThread(m_pServerThread.get());
    QDBusConnection bus = QDBusConnection::connectToBus(m_strAddress, kServerConnection);
    if (!bus.isConnected() ||
        !bus.registerObject(kPath, m_pServer, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(kService))
        return nullptr;
    return m_pServer;
}

void TestAcknowledge::StopServer() {
    if (!m_pServerThread)
        return;
    QDBusConnection::disconnectFromBus(kServerConnection);
    QMetaObject::invokeMethod(m_pServer, &QObject::deleteLater);
    m_pServerThread->quit();
    m_pServerThread->wait();
    m_pServerThread.reset();
    m_pServer = nullptr;
}

bool TestAcknowledge::Click(uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "ActionInvoked");
    signal << id << QStringLiteral("default");
    return QDBusConnection(kServerConnection).send(signal);
}

bool TestAcknowledge::OpenWindow(const QString& notify, const QString& more) {
    m_pWindow = std::make_unique<MainWindowFixture>(
        QStringLiteral("autorun=0\nprogram_path=/bin/true\nnotify=%1\n%2").arg(notify, more));
    if (!m_pWindow->Started())
        return false;
    CPopupManager::Style style = m_pWindow->Popups()->GetStyle();
    style.stayMs = 600'000;
    style.stepMs = 1;
    m_pWindow->Popups()->SetStyle(style);
    return QTest::qWaitForWindowExposed(&m_pWindow->Dlg());
}

bool TestAcknowledge::PopupShown(int n) const {
    for (CPopupMsgWnd* popup : m_pWindow->Popups()->LivePopups()) {
        if (popup->Seq() == static_cast<quint64>(n) &&
            popup->Animation().Phase() == PopupPhase::Shown)
            return true;
    }
    return false;
}

// The notifier answers before the first event: the first event after a start (or after the
// setting has asked for notifications) is notified like the others, not shown as a popup only.
void TestAcknowledge::firstEventIsNotified_data() {
    QTest::addColumn<QString>("notifyAtStart");
    QTest::addColumn<QString>("notifyAtEvent"); // written into setup.ini before the event
    QTest::addColumn<int>("popups");
    QTest::newRow("desktop at the start") << "desktop"
                                          << "" << 0;
    QTest::newRow("both at the start") << "both"
                                       << "" << 1;
    QTest::newRow("desktop set while running") << "popup"
                                               << "desktop" << 0;
}

void TestAcknowledge::firstEventIsNotified() {
    QFETCH(QString, notifyAtStart);
    QFETCH(QString, notifyAtEvent);
    QFETCH(int, popups);
    QVERIFY(OpenWindow(notifyAtStart));
    if (!notifyAtEvent.isEmpty())
        m_pWindow->Folder().WriteSetupIni(
            QStringLiteral("[App Setup]\nautorun=0\nnotify=%1\nport=%2\n")
                .arg(notifyAtEvent)
                .arg(m_pWindow->Port())
                .toUtf8());
    QVERIFY(m_pWindow->Send(EventFrom(1)));
    QVERIFY(m_pWindow->WaitForRows(1));
    QTRY_COMPARE(m_pServer->NoticeCount(), 1);
    QVERIFY(m_pServer->IdOf(1) != 0);
    // A popup standing in for the notice would have come before the notice was sent.
    QCOMPARE(m_pWindow->Popups()->LiveCount() + m_pWindow->Popups()->WaitingCount(), popups);
}

// Two events, each with its popup and its notice; the first is acknowledged one way: its
// popup and notice go, the journal records who and why; the second stays as it was.
void TestAcknowledge::acknowledgementWithdrawsAndRecordsWhoAndWhy_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("operatorLine"); // in setup.ini
    QTest::addColumn<QString>("note");         // typed into the note field
    QTest::addColumn<QStringList>("record");   // the journal's record of the first event

    const QString kim = QStringLiteral("operator=Kim Ji-won\n");
    const auto acked = [](const QString& by, const QString& note) {
        return QStringList{QStringLiteral("acknowledged"), by, note};
    };
    QTest::newRow("list, Ctrl+K") << "list key" << kim << "" << acked("Kim Ji-won", "-");
    QTest::newRow("list, Ctrl+K, no operator set") << "list key"
                                                   << ""
                                                   << "" << acked(LoginName(), "-");
    QTest::newRow("list, blank operator: the login name") << "list key"
                                                          << "operator=   \n"
                                                          << "" << acked(LoginName(), "-");
    QTest::newRow("list, Ctrl+Shift+K, note, Return") << "list note" << kim << "Door 3 checked, cat"
                                                      << acked("Kim Ji-won", "Door 3 checked, cat");
    QTest::newRow("list, Ctrl+Shift+K, blank note, Return")
        << "list note" << kim << "   " << acked("Kim Ji-won", "-");
    QTest::newRow("list, Ctrl+Shift+K, Escape cancels")
        << "list note escape" << kim << "not meant" << QStringList{"open", "-", "-"};
    QTest::newRow("History, Acknowledge")
        << "history button" << kim << "" << acked("Kim Ji-won", "-");
    QTest::newRow("History, Ctrl+Shift+K, note, Return")
        << "history note" << kim << "False alarm" << acked("Kim Ji-won", "False alarm");
    QTest::newRow("popup click") << "popup" << kim << "" << acked("Kim Ji-won", "-");
    QTest::newRow("notification clicked") << "notice" << kim << "" << acked("Kim Ji-won", "-");
}

void TestAcknowledge::acknowledgementWithdrawsAndRecordsWhoAndWhy() {
    QFETCH(QString, how);
    QFETCH(QString, operatorLine);
    QFETCH(QString, note);
    QFETCH(QStringList, record);
    QVERIFY(OpenWindow(QStringLiteral("both"), operatorLine));
    CKalvaroDlg& dlg = m_pWindow->Dlg();
    QVERIFY(m_pWindow->Send(EventFrom(1) + EventFrom(2)));
    QVERIFY(m_pWindow->WaitForRows(2));
    QTRY_VERIFY(m_pServer->IdOf(1) != 0 && m_pServer->IdOf(2) != 0);
    QTRY_VERIFY(PopupShown(1) && PopupShown(2));
    // The offscreen platform activates every window it shows, the popups' too: the keys go to
    // the window once it is active again.
    dlg.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &dlg);
    CJournal* journal = m_pWindow->Receiver().Journal();
    QVERIFY(journal->WaitWritten(5000));
    const qint64 first = JournalRecordId(journal->RunId(), 1);

    QTableView* list = m_pWindow->EventView();
    auto* noteField = dlg.findChild<QLineEdit*>(QStringLiteral("ackNote"));
    QVERIFY(noteField);
    auto* history = dlg.findChild<CHistoryView*>(QStringLiteral("history"));
    QVERIFY(history);
    const auto typeNote = [&](QWidget* where, Qt::Key end) {
        QTest::keyClick(where, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(noteField->isVisible());
        QVERIFY(noteField->hasFocus());
        QTest::keyClicks(noteField, note);
        QTest::keyClick(noteField, end);
        QVERIFY(!noteField->isVisible());
    };
    if (how.startsWith(QLatin1String("list"))) {
        list->setFocus();
        list->selectRow(0);
        if (how == QLatin1String("list key"))
            QTest::keyClick(list, Qt::Key_K, Qt::ControlModifier);
        else
            typeNote(list, how.endsWith(QLatin1String("escape")) ? Qt::Key_Escape : Qt::Key_Return);
        if (QTest::currentTestFailed())
            return;
    } else if (how.startsWith(QLatin1String("history"))) {
        m_pWindow->Tab()->setCurrentIndex(2);
        QSignalSpy searched(&history->Model(), &CHistoryModel::searched);
        history->OnSearch();
        QVERIFY(searched.wait(5000)); // the page comes from the History's query thread
        int row = -1;
        for (int r = 0; r < history->Model().rowCount(); ++r) {
            if (history->Model().RecordId(r) == first)
                row = r;
        }
        QVERIFY(row >= 0);
        history->Table().setFocus();
        history->Table().selectRow(row);
        if (how == QLatin1String("history button")) {
            QPushButton* button = nullptr;
            for (QPushButton* b : history->findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Acknowledge"))
                    button = b;
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            typeNote(&history->Table(), Qt::Key_Return);
            if (QTest::currentTestFailed())
                return;
        }
    } else if (how == QLatin1String("popup")) {
        for (CPopupMsgWnd* popup : m_pWindow->Popups()->LivePopups())
            if (popup->Seq() == 1)
                QTest::mouseClick(popup, Qt::LeftButton);
    } else {
        QVERIFY(Click(m_pServer->IdOf(1)));
    }

    if (record.first() == QLatin1String("acknowledged")) {
        QTRY_VERIFY(!m_pWindow->Cell(0, kColAcknowledged).isEmpty());
        QTRY_VERIFY(!PopupShown(1));
        QTRY_VERIFY(m_pServer->IsClosed(1));
        QTRY_VERIFY(!m_pWindow->Cell(0, kColAcknowledged).isEmpty());
    }
    QVERIFY(journal->WaitWritten(5000));
    QTRY_COMPARE(JournalRecord(m_pWindow->Folder().Path(), first), record);
    // The other event and everything of it stay; an Escape closed nothing either.
    QVERIFY(PopupShown(2));
    QVERIFY(!m_pServer->IsClosed(2));
    QVERIFY(m_pWindow->Cell(1, kColAcknowledged).isEmpty());
    QCOMPARE(JournalRecord(m_pWindow->Folder().Path(), first + 1), (QStringList{"open", "-", "-"}));
    if (record.first() == QLatin1String("open")) {
        QVERIFY(PopupShown(1));
        QVERIFY(!m_pServer->IsClosed(1));
        QVERIFY(m_pWindow->Cell(0, kColAcknowledged).isEmpty());
        QVERIFY(dlg.isVisible()); // the Escape was the note's, not the window's
    }
}

// Open records of an earlier run and three events of this run: "Acknowledge All" (in the
// File menu and the tray's) asks once with the counts; No changes nothing, Yes acknowledges
// every one of them, and their popups and notices go.
void TestAcknowledge::acknowledgeAllAsksOnceAndClearsEveryOpenEvent() {
    // The earlier run: three events, the second acknowledged then.
    QVERIFY(OpenWindow(QStringLiteral("popup"), QStringLiteral("operator=Lee\n")));
    QVERIFY(m_pWindow->Send(EventFrom(1) + EventFrom(2) + EventFrom(3)));
    QVERIFY(m_pWindow->WaitForRows(3));
    m_pWindow->EventView()->selectRow(1);
    m_pWindow->Dlg().OnAcknowledge();
    const qint64 earlierRun = m_pWindow->Receiver().Journal()->RunId();
    const quint16 port = m_pWindow->Port();
    const QString folder = m_pWindow->Folder().Path();
    const std::string settings = m_pWindow->Folder().SettingsPath();
    m_pWindow->CloseWindow(); // the journal writes what waits as it goes

    // This run, on the same folder: three events, each with its popup and its notice.
    {
        QFile ini(QDir(folder).filePath(QStringLiteral("setup.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[App Setup]\nautorun=0\nprogram_path=/bin/true\nnotify=both\n"
                                 "operator=Park\nport=%1\n")
                      .arg(port)
                      .toUtf8());
    }
    CReceiver receiver(settings);
    CKalvaroDlg dlg(receiver);
    QVERIFY(dlg.OnInitDialog());
    dlg.show();
    auto* popups = dlg.findChild<CPopupManager*>();
    CPopupManager::Style style = popups->GetStyle();
    style.stayMs = 600'000;
    popups->SetStyle(style);
    auto* model = dlg.findChild<CEventListModel*>();
    QTcpSocket dvr;
    dvr.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(dvr.waitForConnected(5000));
    dvr.write(EventFrom(4) + EventFrom(5) + EventFrom(6));
    QVERIFY(dvr.waitForBytesWritten(5000));
    QTRY_COMPARE(model->rowCount(), 3);
    QTRY_COMPARE(m_pServer->NoticeCount(), 3);
    QTRY_COMPARE(popups->LiveCount(), 3);

    // In the File menu, beside Dismiss Popups, and so in the tray's menu.
    QAction* all = FindAction(&dlg, QStringLiteral("Acknowledge All"));
    QVERIFY(all);
    auto* tray = dlg.findChild<QSystemTrayIcon*>();
    QVERIFY(tray && tray->contextMenu());
    QVERIFY(tray->contextMenu()->actions().contains(all));

    const QString question =
        QStringLiteral("Acknowledge all open events (3 of this run, 2 of earlier runs)?");
    CMessageBox::TakeRecorded();
    CMessageBox::SetAnswer(false);
    all->trigger();
    QCOMPARE(CMessageBox::TakeRecorded(), QStringList{question});
    QCOMPARE(model->UnacknowledgedCount(), 3u);
    QCOMPARE(popups->LiveCount(), 3);
    QVERIFY(m_pServer->Closed().isEmpty());

    CMessageBox::SetAnswer(true);
    all->trigger();
    QCOMPARE(CMessageBox::TakeRecorded(), QStringList{question});
    QCOMPARE(model->UnacknowledgedCount(), 0u);
    for (int row = 0; row < 3; ++row)
        QVERIFY(!model->CellText(row, kColAcknowledged).isEmpty());
    QTRY_COMPARE(popups->LiveCount(), 0);
    QTRY_VERIFY(m_pServer->IsClosed(4) && m_pServer->IsClosed(5) && m_pServer->IsClosed(6));
    QVERIFY(receiver.Journal()->WaitWritten(5000));
    const qint64 run = receiver.Journal()->RunId();
    const QStringList byPark{"acknowledged", "Park", "-"};
    QCOMPARE(JournalRecord(folder, JournalRecordId(earlierRun, 1)), byPark);
    QCOMPARE(JournalRecord(folder, JournalRecordId(earlierRun, 2)),
             (QStringList{"acknowledged", "Lee", "-"})); // its own acknowledgement stays
    QCOMPARE(JournalRecord(folder, JournalRecordId(earlierRun, 3)), byPark);
    for (std::uint64_t seq = 1; seq <= 3; ++seq)
        QCOMPARE(JournalRecord(folder, JournalRecordId(run, seq)), byPark);
    QCOMPARE(receiver.Journal()->OpenCountOfEarlierRuns(), 0);

    // Nothing left to ask about.
    all->trigger();
    QCOMPARE(CMessageBox::TakeRecorded(),
             QStringList{QStringLiteral("Every event is acknowledged.")});
}

void TestAcknowledge::everyEndWithdrawsTheNotifications_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("answerDelayMs");
    QTest::newRow("Exit") << "Exit" << 0;
    QTest::newRow("Close") << "Close" << 0;
    QTest::newRow("close box") << "close box" << 0;
    QTest::newRow("Exit, notices not answered yet") << "Exit" << 300;
}

// Whatever ends the run, the notices still shown go with it, those the server had not yet
// answered for included.
void TestAcknowledge::everyEndWithdrawsTheNotifications() {
    QFETCH(QString, end);
    QFETCH(int, answerDelayMs);
    QVERIFY(OpenWindow(QStringLiteral("desktop")));
    QVERIFY(m_pWindow->Send(EventFrom(1)));
    QTRY_VERIFY(m_pServer->IdOf(1) != 0);
    m_pServer->SetAnswerDelayMs(answerDelayMs);
    QVERIFY(m_pWindow->Send(EventFrom(2)));
    QVERIFY(m_pWindow->WaitForRows(2));
    if (answerDelayMs == 0)
        QTRY_VERIFY(m_pServer->IdOf(2) != 0);
    CKalvaroDlg& dlg = m_pWindow->Dlg();
    QSignalSpy finished(&dlg, &QDialog::finished);
    if (end == QLatin1String("Exit"))
        FindAction(&dlg, QStringLiteral("Exit"))->trigger();
    else if (end == QLatin1String("Close"))
        m_pWindow->CloseButton()->click();
    else
        dlg.close();
    QCOMPARE(finished.count(), 1);
    m_pWindow->CloseWindow(); // as the program's own end does once the window has finished
    QCOMPARE(m_pServer->NoticeCount(), 2);
    QTRY_VERIFY(m_pServer->IsClosed(1) && m_pServer->IsClosed(2));
}

// A stop signal ends the real program as Exit does: its notices go.
void TestAcknowledge::stopSignalWithdrawsTheNotifications() {
    SettingsFolder folder;
    const quint16 port = FreePort();
    folder.WriteSetupIni(
        QStringLiteral("[App Setup]\nport=%1\nautorun=0\nnotify=desktop\n").arg(port).toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_strAddress);
    QProcess kalvaro;
    kalvaro.setProcessEnvironment(env);
    kalvaro.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kalvaro.start(QDir(qEnvironmentVariable("KALVARO_TEST_HELPERS")).absoluteFilePath("../kalvaro"),
                  {QStringLiteral("--workdir"), folder.Path()});
    QVERIFY(kalvaro.waitForStarted());
    const auto stop = qScopeGuard([&kalvaro] {
        kalvaro.kill();
        kalvaro.waitForFinished();
    });
    QTcpSocket dvr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            dvr.abort();
            dvr.connectToHost(QHostAddress::LocalHost, port);
            return dvr.waitForConnected(200);
        }(),
        20000);
    dvr.write(EventFrom(1) + EventFrom(2) + EventFrom(3));
    QVERIFY(dvr.waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_pServer->NoticeCount(), 3, 10000);
    QVERIFY(m_pServer->Closed().isEmpty());
    ::kill(static_cast<pid_t>(kalvaro.processId()), SIGTERM);
    QVERIFY(kalvaro.waitForFinished(20000));
    QCOMPARE(kalvaro.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kalvaro.exitCode(), 0);
    QTRY_VERIFY(m_pServer->IsClosed(1) && m_pServer->IsClosed(2) && m_pServer->IsClosed(3));
}

QTEST_MAIN(TestAcknowledge)
#include "tst_acknowledge.moc"
