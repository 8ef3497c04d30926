// The alarms not acknowledged, as the operator meets them: those of an earlier run counted at
// the next start (note line, tray tip) and kept true as they are acknowledged from the list or
// History; an exit that would leave them asks once; their sound repeats until they are
// handled; a DVR that falls silent is a critical alarm until acknowledged. A real receiver on
// real sockets, its real journal file, a real WAV file, and a clock the test moves.
#include "MainWindowFixture.h"
#include "TestSupport.h"

#include "app/MessageBox.h"
#include "intake/DvrHealthMonitor.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "mock/MockClock.h"
#include "popup/EventSound.h"
#include "receiver/Receiver.h"
#include "res/Resources.h"
#include "ui/AlarmSound.h"
#include "ui/KalvaroDlg.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QLabel>
#include <QtEndian>
#include <QtTest>

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// Codes the tests give a severity of their own through the severity setting.
constexpr std::uint32_t kCriticalCode = 0x01010001;
constexpr std::uint32_t kAlarmCode = 0x01010002;
constexpr std::uint32_t kInfoCode = 0x01010003;
const QString kSeverities = QStringLiteral("severity=0x01010001:critical, 0x01010002:alarm, "
                                           "0x01010003:info\n");

TestReport ReportOf(std::uint32_t code) {
    TestReport report;
    report.code = code;
    return report;
}

// A short mono 16-bit tone as a RIFF WAVE file.
QByteArray ToneWav() {
    const int rate = 8000, samples = rate / 10;
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian(qint16(8000 * std::sin(2 * M_PI * 440 * i / rate)), data.data() + 2 * i);
    QByteArray wav("RIFF");
    const auto put = [&wav](quint32 v, int bytes) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, bytes);
    };
    put(36 + quint32(data.size()), 4);
    wav.append("WAVEfmt ");
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav.append("data");
    put(quint32(data.size()), 4);
    return wav + data;
}

QString WriteWav(const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(ToneWav());
    return path;
}

QAction* FindAction(QWidget* window, const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

QLabel* NoteLine(QWidget* window) {
    return window->findChild<QLabel*>(QStringLiteral("noteLine"));
}

int Plays(const CKalvaroDlg& dlg, Severity severity) {
    const CAlarmSound* sound = dlg.findChild<CAlarmSound*>();
    const CEventSound* s = sound ? sound->Sound(severity) : nullptr;
    return s ? s->PlayRequests() : 0;
}

// One number read from the window's journal file, as another program reads it.
std::optional<qint64> JournalScalar(const QString& folder, const char* sql) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("kalvaro.db")));
    sqlite3* db = nullptr;
    std::optional<qint64> value;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW &&
            sqlite3_column_type(statement, 0) != SQLITE_NULL)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return value;
}

} // namespace

class TestOpenAlarms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
        CTrayIcon::SetAvailableOverride(true);
    }
    void init() {
        CMessageBox::SetAnswer(true);
        CMessageBox::TakeRecorded();
    }

    // Three events, one acknowledged; at the next start the other two are counted as open
    // alarms of an earlier run, and the count follows acknowledgements from History (earlier
    // and this run's) and from the list.
    void openAlarmsSurviveARestart() {
        MainWindowFixture first(QStringLiteral("autorun=0\n"));
        QVERIFY(first.Started());
        QCOMPARE(first.Receiver().EarlierOpenCount(), 0);
        QVERIFY(first.Send(TestReport{}.Bytes() + TestReport{}.Bytes() + TestReport{}.Bytes()));
        QVERIFY(first.WaitForRows(3));
        first.Receiver().Acknowledge({2}, QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(first.Receiver().OpenAlarmCount(), 2);
        QVERIFY(first.Receiver().Journal()->WaitWritten(5000));
        const std::string settings = first.Folder().SettingsPath();
        const QString folder = first.Folder().Path();
        first.CloseWindow();

        CReceiver receiver(settings);
        CKalvaroDlg dlg(receiver);
        QVERIFY(dlg.OnInitDialog());
        dlg.show();
        QTRY_COMPARE(receiver.EarlierOpenCount(), 2);
        QVERIFY(receiver.HasEarlierOpenAlarms());
        QCOMPARE(receiver.OpenAlarmCount(), 2);
        QTRY_COMPARE(NoteLine(&dlg)->text(),
                     QStringLiteral("Open alarms: 2 (2 from earlier runs)"));
        QVERIFY(NoteLine(&dlg)->isVisible());
        CTrayIcon* tray = dlg.findChild<CTrayIcon*>();
        QCOMPARE(tray->Tip(), QStringLiteral("Kalvaro - 2 unacknowledged (2 from earlier runs)"));

        // A new event of this run counts at once in the receiver, in the views within a second.
        auto dvr = std::make_unique<QTcpSocket>();
        dvr->connectToHost(QHostAddress::LocalHost, receiver.ListeningPort());
        QVERIFY(dvr->waitForConnected(5000));
        QVERIFY(MainWindowFixture::Send(*dvr, TestReport{}.Bytes()));
        QTRY_COMPARE(receiver.OpenAlarmCount(), 3);
        QTRY_COMPARE(tray->Tip(),
                     QStringLiteral("Kalvaro - 3 unacknowledged (2 from earlier runs)"));

        // History acknowledges by record id: an earlier run's event, and one already done.
        const auto earlierOpen =
            JournalScalar(folder, "SELECT min(id) FROM events WHERE ack IS NULL AND id < "
                                  "(SELECT max(id) FROM runs) << 32");
        const auto earlierDone = JournalScalar(folder, "SELECT min(id) FROM events WHERE ack > 0");
        QVERIFY(earlierOpen && earlierDone);
        receiver.Journal()->AcknowledgeIds({*earlierOpen, *earlierDone},
                                           QDateTime::currentMSecsSinceEpoch());
        QTRY_COMPARE(receiver.EarlierOpenCount(), 1);
        QCOMPARE(receiver.OpenAlarmCount(), 2);
        QTRY_COMPARE(NoteLine(&dlg)->text(),
                     QStringLiteral("Open alarms: 2 (1 from earlier runs)"));

        // This run's event from History, then the last earlier one: none left, the note goes.
        const qint64 run = receiver.Journal()->RunId();
        receiver.Journal()->AcknowledgeIds({JournalRecordId(run, 1)},
                                           QDateTime::currentMSecsSinceEpoch());
        QTRY_COMPARE(receiver.OpenAlarmCount(), 1);
        const auto lastEarlier =
            JournalScalar(folder, "SELECT min(id) FROM events WHERE ack IS NULL AND id < "
                                  "(SELECT max(id) FROM runs) << 32");
        QVERIFY(lastEarlier);
        receiver.Journal()->AcknowledgeIds({*lastEarlier}, QDateTime::currentMSecsSinceEpoch());
        QTRY_COMPARE(receiver.OpenAlarmCount(), 0);
        QVERIFY(!receiver.HasEarlierOpenAlarms());
        QTRY_VERIFY(!NoteLine(&dlg)->isVisible());
        QCOMPARE(tray->Tip(), QStringLiteral("Kalvaro"));
    }

    void closingWithOpenAlarmsAsks_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("answer");
        for (const char* way : {"Close", "Exit", "close box"}) {
            QTest::addRow("%s, open alarm, No", way) << QString::fromLatin1(way) << true << false;
            QTest::addRow("%s, open alarm, Yes", way) << QString::fromLatin1(way) << true << true;
            QTest::addRow("%s, none open", way) << QString::fromLatin1(way) << false << true;
        }
    }
    void closingWithOpenAlarmsAsks() {
        QFETCH(QString, way);
        QFETCH(bool, open);
        QFETCH(bool, answer);
        MainWindowFixture w;
        QVERIFY(w.Started());
        QVERIFY(w.Send(TestReport{}));
        QVERIFY(w.WaitForRows(1));
        if (!open)
            w.Receiver().Acknowledge({1}, QDateTime::currentMSecsSinceEpoch());
        CMessageBox::SetAnswer(answer);
        if (way == QLatin1String("Close"))
            w.CloseButton()->click();
        else if (way == QLatin1String("Exit"))
            FindAction(&w.Dlg(), QStringLiteral("Exit"))->trigger();
        else
            w->close();
        const QStringList asked = CMessageBox::TakeRecorded();
        QCOMPARE(asked,
                 open ? QStringList{QStringLiteral("1 alarms are not acknowledged. Exit anyway?")}
                      : QStringList{});
        QCOMPARE(w->isVisible(), open && !answer);
    }

    void soundRepeatsUntilHandled_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("severity");
        QTest::addColumn<int>("repeatMs"); // 0: played once only
        QTest::addRow("critical, default: every 10 s")
            << QString() << uint(kCriticalCode) << int(Severity::Critical) << 10000;
        QTest::addRow("alarm, default: once")
            << QString() << uint(kAlarmCode) << int(Severity::Alarm) << 0;
        QTest::addRow("info, default: once")
            << QString() << uint(kInfoCode) << int(Severity::Info) << 0;
        QTest::addRow("sound_repeat=4: critical every 4 s")
            << QStringLiteral("sound_repeat=4\n") << uint(kCriticalCode) << int(Severity::Critical)
            << 4000;
        QTest::addRow("sound_repeat=0: critical once")
            << QStringLiteral("sound_repeat=0\n") << uint(kCriticalCode) << int(Severity::Critical)
            << 0;
        QTest::addRow("sound_repeat=alarm:3: alarm every 3 s")
            << QStringLiteral("sound_repeat=alarm:3\n") << uint(kAlarmCode) << int(Severity::Alarm)
            << 3000;
    }
    // One event of a severity with a sound file of its own: its sound plays when it comes and
    // again at each repeat, never before; acknowledged, it stops.
    void soundRepeatsUntilHandled() {
        QFETCH(QString, settings);
        QFETCH(uint, code);
        QFETCH(int, severity);
        QFETCH(int, repeatMs);
        CMockClock clock;
        SettingsFolder sounds;
        const QString wav = WriteWav(sounds.Path(), QStringLiteral("own.wav"));
        const QString other = WriteWav(sounds.Path(), QStringLiteral("default.wav"));
        const char* key = severity == int(Severity::Critical) ? "sound_critical"
                          : severity == int(Severity::Alarm)  ? "sound_alarm"
                                                              : "sound_info";
        MainWindowFixture w(
            QStringLiteral("autorun=0\nsound=%1\n%2=%3\n").arg(other, QLatin1String(key), wav) +
            kSeverities + settings);
        QVERIFY(w.Started());
        const Severity level = static_cast<Severity>(severity);
        QVERIFY(w.Send(ReportOf(code)));
        QVERIFY(w.WaitForRows(1));
        QCOMPARE(Plays(w.Dlg(), level), 1);
        const CEventSound* sound = w->findChild<CAlarmSound*>()->Sound(level);
        QCOMPARE(sound->File(), wav);

        QCOMPARE(w->findChild<CAlarmSound*>()->Repeating(),
                 repeatMs > 0 ? std::optional(level) : std::nullopt);
        clock.Advance(repeatMs > 0 ? repeatMs - 500 : 60000);
        QTest::qWait(20); // the repeat's timer looks at the clock every millisecond
        QCOMPARE(Plays(w.Dlg(), level), 1);
        if (repeatMs > 0) {
            clock.Advance(500);
            QTRY_COMPARE(Plays(w.Dlg(), level), 2);
            clock.Advance(repeatMs);
            QTRY_COMPARE(Plays(w.Dlg(), level), 3);
        }
        w.Receiver().Acknowledge({1}, QDateTime::currentMSecsSinceEpoch());
        QVERIFY(!w->findChild<CAlarmSound*>()->Repeating());
        const int played = Plays(w.Dlg(), level);
        clock.Advance(60000);
        QTest::qWait(20);
        QCOMPARE(Plays(w.Dlg(), level), played);
    }

    // The critical repeat goes on while a critical event is open, whatever else is
    // acknowledged, and ends with the last critical one.
    void soundFollowsTheHighestOpenSeverity() {
        CMockClock clock;
        SettingsFolder sounds;
        const QString wav = WriteWav(sounds.Path(), QStringLiteral("tone.wav"));
        MainWindowFixture w(QStringLiteral("autorun=0\nsound=%1\nsound_repeat=critical:5, "
                                           "alarm:7\n")
                                .arg(wav) +
                            kSeverities);
        QVERIFY(w.Started());
        QVERIFY(w.Send(ReportOf(kCriticalCode).Bytes() + ReportOf(kAlarmCode).Bytes() +
                       ReportOf(kCriticalCode).Bytes()));
        QVERIFY(w.WaitForRows(3));
        const CAlarmSound* sound = w->findChild<CAlarmSound*>();
        QCOMPARE(sound->Repeating(), std::optional(Severity::Critical));
        w.Receiver().Acknowledge({1, 2}, QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(sound->Repeating(), std::optional(Severity::Critical));
        w.Receiver().Acknowledge({3}, QDateTime::currentMSecsSinceEpoch());
        QVERIFY(!sound->Repeating());
        QVERIFY(w.Send(ReportOf(kAlarmCode)));
        QVERIFY(w.WaitForRows(4));
        QCOMPARE(sound->Repeating(), std::optional(Severity::Alarm));
        const int alarms = Plays(w.Dlg(), Severity::Alarm);
        clock.Advance(7000);
        QTRY_COMPARE(Plays(w.Dlg(), Severity::Alarm), alarms + 1);
    }

    // A DVR that falls silent: a critical alarm that sounds, counts, stands in the note line
    // and in the journal's silences, until a click on the note acknowledges it.
    void silentDvrIsACriticalAlarmUntilAcknowledged() {
        CMockClock clock;
        SettingsFolder sounds;
        const QString wav = WriteWav(sounds.Path(), QStringLiteral("tone.wav"));
        MainWindowFixture w(QStringLiteral("autorun=0\nsilence_alert=5\nsound=%1\n").arg(wav) +
                            kSeverities);
        QVERIFY(w.Started());
        CReceiver& receiver = w.Receiver();
        {
            // The DVR reports once and hangs up.
            auto dvr = w.ConnectDvr();
            QVERIFY(dvr);
            QVERIFY(MainWindowFixture::Send(*dvr, ReportOf(kInfoCode).Bytes()));
            QVERIFY(w.WaitForRows(1));
        }
        receiver.Acknowledge({1}, QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(receiver.OpenAlarmCount(), 0);
        QCOMPARE(Plays(w.Dlg(), Severity::Critical), 0);
        // The silence counts from the hang-up, once the receiver knows of it.
        QTRY_VERIFY(receiver.Health().Status(QHostAddress::LocalHost) &&
                    receiver.Health().Status(QHostAddress::LocalHost)->state == DvrState::Closed);

        QSignalSpy silent(&receiver, &CReceiver::dvrSilent);
        clock.Advance(6000);
        QTRY_COMPARE(silent.size(), 1);
        QCOMPARE(receiver.OpenAlarmCount(), 1);
        QCOMPARE(receiver.OpenAlarms().Count(Severity::Critical), 1);
        QCOMPARE(Plays(w.Dlg(), Severity::Critical), 1);
        QCOMPARE(w->findChild<CAlarmSound*>()->Repeating(), std::optional(Severity::Critical));
        QLabel* note = NoteLine(&w.Dlg());
        QTRY_VERIFY2(note->text().startsWith(QLatin1String("Open alarms: 1. DVR(127.0.0.1) is "
                                                           "silent since")),
                     qPrintable(note->text()));
        QVERIFY(note->text().endsWith(QLatin1String("(click to acknowledge).")));
        QVERIFY(FindAction(&w.Dlg(), QStringLiteral("Acknowledge Silent DVRs"))->isEnabled());
        QVERIFY(receiver.Journal()->WaitWritten(5000));
        const QString folder = w.Folder().Path();
        QTRY_COMPARE(JournalScalar(folder, "SELECT count(*) FROM silences WHERE ack IS NULL AND "
                                           "peer = 2130706433"),
                     std::optional<qint64>(1));
        clock.Advance(10000);
        QTRY_COMPARE(Plays(w.Dlg(), Severity::Critical), 2);

        QTest::mouseClick(note, Qt::LeftButton);
        QCOMPARE(receiver.OpenAlarmCount(), 0);
        QVERIFY(!w->findChild<CAlarmSound*>()->Repeating());
        QTRY_VERIFY(!note->isVisible());
        QVERIFY(!FindAction(&w.Dlg(), QStringLiteral("Acknowledge Silent DVRs"))->isEnabled());
        QVERIFY(receiver.Journal()->WaitWritten(5000));
        QTRY_COMPARE(JournalScalar(folder, "SELECT count(*) FROM silences WHERE ack > 0"),
                     std::optional<qint64>(1));
        clock.Advance(60000);
        QTest::qWait(20);
        QCOMPARE(Plays(w.Dlg(), Severity::Critical), 2);
    }

    // A silence not acknowledged is an open alarm of the next run too, and acknowledging it
    // there closes its record.
    void openSilenceSurvivesARestart() {
        std::string settings;
        QString folder;
        auto w = std::make_unique<MainWindowFixture>(QStringLiteral("autorun=0\n"));
        QVERIFY(w->Started());
        settings = w->Folder().SettingsPath();
        folder = w->Folder().Path();
        // The silence as the health monitor tells it (when is the health's own business).
        emit w->Receiver().Health().wentSilent(QHostAddress(QStringLiteral("10.1.2.3")),
                                               1'700'000'000'000);
        QCOMPARE(w->Receiver().OpenAlarmCount(), 1);
        QVERIFY(w->Receiver().Journal()->WaitWritten(5000));
        w->CloseWindow();

        CReceiver receiver(settings);
        CKalvaroDlg dlg(receiver);
        QVERIFY(dlg.OnInitDialog());
        QTRY_COMPARE(receiver.OpenAlarmCount(), 1);
        QCOMPARE(receiver.OpenAlarms().Silences().size(), 1u);
        QCOMPARE(receiver.OpenAlarms().Silences().front().peer, 0x0A010203u);
        QCOMPARE(receiver.OpenAlarms().Silences().front().lastReportMs, 1'700'000'000'000);
        FindAction(&dlg, QStringLiteral("Acknowledge Silent DVRs"))->trigger();
        QCOMPARE(receiver.OpenAlarmCount(), 0);
        QVERIFY(receiver.Journal()->WaitWritten(5000));
        QTRY_COMPARE(JournalScalar(folder, "SELECT count(*) FROM silences WHERE ack IS NULL"),
                     std::optional<qint64>(0));
    }
};

QTEST_MAIN(TestOpenAlarms)
#include "tst_open_alarms.moc"
