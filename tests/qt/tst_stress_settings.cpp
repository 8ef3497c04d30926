// The whole program with odd settings files: binary junk, very long lines,
// CRLF line ends, a UTF-8 byte-order mark, duplicate sections and keys, a file
// that cannot be read. The receiver and its window start exactly when a port
// can be read (and then work), the window fails with its message otherwise,
// and saving the setup dialog never loses another line of the file.
#include "StressSupport.h"

#include "app/AppSettings.h"
#include "app/AppSetupDlg.h"
#include "app/MessageBox.h"
#include "receiver/Receiver.h"
#include "receiver/ReceiverSettings.h"
#include "res/Resources.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QtTest>

using namespace stress;

namespace {

const QString kServerFailure =
    QStringLiteral("Kalvaro can not run from the Server. Please try again.");

QByteArray Junk(int size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray b(size, '\0');
    for (char& c : b)
        c = char(rng.bounded(256));
    return b;
}

// The lines of a file without those of the keys the setup dialog writes, in
// any section: what saving must leave exactly as it was.
QList<QByteArray> LinesOtherThanSavedKeys(const QByteArray& content) {
    static const QList<QByteArray> kSaved = {"program_path", "port", "timeout", "autorun"};
    QList<QByteArray> kept;
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && kSaved.contains(line.left(eq).trimmed().toLower()))
            continue;
        kept.append(line);
    }
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast(); // a line end added after a last line without one
    return kept;
}

} // namespace

class TestStressSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void init() { CMessageBox::TakeRecorded(); }

    void oddFiles_data() {
        const QByteArray port = QByteArray::number(FreePort());
        const QByteArray other = QByteArray::number(FreePort());
        const QByteArray settings = "[App Setup]\nport=" + port + "\nautorun=0\n";
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("directory"); // setup.ini is a folder: it cannot be read
        QTest::addColumn<int>("port");       // the port it listens on, 0 when it must not start

        QTest::newRow("binary junk only") << Junk(64 * 1024, 1) << false << 0;
        QTest::newRow("binary junk around the section")
            << Junk(4096, 2) + "\n" + settings + Junk(4096, 3) << false << port.toInt();
        QTest::newRow("NUL bytes and a lone CR")
            << "\0\0\r[Other]\r\nk=\0v\n" + settings + "\0" << false << port.toInt();
        QTest::newRow("very long lines")
            << "; " + QByteArray(2 * 1024 * 1024, 'x') +
                   "\n[App Setup]\nprogram_path=" + QByteArray(100000, 'p') + "\nport=" + port +
                   "\nautorun=0\n" + QByteArray(300000, '[') + "\n"
            << false << port.toInt();
        QTest::newRow("CRLF line ends") << "[App Setup]\r\nport=" + port + "\r\nautorun=0\r\n"
                                        << false << port.toInt();
        QTest::newRow("UTF-8 byte-order mark")
            << "\xEF\xBB\xBF" + settings << false << port.toInt();
        QTest::newRow("duplicate sections")
            << settings + "[Other]\nx=1\n[App Setup]\nport=" + other + "\ntimeout=30\n"
            << false << port.toInt();
        QTest::newRow("duplicate keys")
            << "[App Setup]\nport=" + port + "\nport=" + other + "\nautorun=0\nautorun=1\n"
            << false << port.toInt();
        QTest::newRow("section only in another case")
            << "[APP SETUP]\nPORT=" + port + "\nAutoRun=0\n"
            << false << port.toInt();
        QTest::newRow("cannot be read") << QByteArray() << true << 0;
    }

    void oddFiles() {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        QFETCH(int, port);
        SettingsFolder dir;
        if (directory)
            QVERIFY(QDir(dir.Path()).mkdir(QStringLiteral("setup.ini")));
        else
            dir.WriteSetupIni(content);

        {
            // The whole program on the file: the receiver, and the window that starts it.
            CReceiver receiver(dir.SettingsPath());
            CKalvaroDlg dlg(receiver);
            if (port == 0)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("port"));
            const bool started = dlg.OnInitDialog();
            QCOMPARE(started, port != 0);
            if (!started) {
                QCOMPARE(CMessageBox::TakeRecorded(), QStringList{kServerFailure});
            } else {
                QCOMPARE(receiver.ListeningPort(), quint16(port));
                QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvaro - Port:%1").arg(port));
                auto* view = dlg.findChild<QTableView*>(QStringLiteral("eventList"));
                QVERIFY(view);
                auto* events = qobject_cast<CEventListModel*>(view->model());
                QVERIFY(events);
                RawDvr dvr;
                QVERIFY(dvr.Connect(quint16(port)));
                dvr.Queue(TestReport{}.Bytes());
                QVERIFY(dvr.Send());
                QVERIFY(PumpUntil([&] { return events->StoredRowCount() == 1; }, 5000));
                // autorun=0 was read as the launcher reads it (in every case the first
                // autorun line, in whatever case its key, says 0).
                QVERIFY(!LaunchOptionsFromSettings(receiver.Settings()).autoRun);
                QVERIFY(CMessageBox::TakeRecorded().isEmpty());
            }
        }

        // Saving the setup dialog as it opened: every other line stays.
        const CAppSettings settings(dir.SettingsPath());
        const std::string portBefore = settings.Text(SettingsKey::kPort);
        {
            CAppSetupDlg setup(nullptr, dir.SettingsPath());
            setup.show();
            QPushButton* ok = setup.findChild<QPushButton*>(QStringLiteral("IDOK"));
            QVERIFY(ok);
            LogCapture log; // a file that cannot be written is logged; checked in the dialog's test
            ok->click();
        }
        if (directory) {
            QVERIFY(QFileInfo(dir.SetupIniPath()).isDir());
            // The operator learns that nothing was saved.
            const QStringList boxes = CMessageBox::TakeRecorded();
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(QLatin1String("The settings were not saved.")),
                     qPrintable(boxes.first()));
            return;
        }
        QList<QByteArray> savedLines = LinesOtherThanSavedKeys(dir.ReadSetupIni());
        const QList<QByteArray> originalLines = LinesOtherThanSavedKeys(content);
        // A file without the section gets it appended.
        if (savedLines.count("[App Setup]") == originalLines.count("[App Setup]") + 1 &&
            savedLines.last() == "[App Setup]")
            savedLines.removeLast();
        QCOMPARE(savedLines, originalLines);
        QCOMPARE(settings.Text(SettingsKey::kPort), portBefore);
        QVERIFY(CMessageBox::TakeRecorded().isEmpty());
    }
};

QTEST_MAIN(TestStressSettings)
#include "tst_stress_settings.moc"
