// The setup dialog and the first-run check against a real setup.ini in a
// temporary folder: what the dialog shows at opening, what the user's clicks
// and keys do, and what ends up in the file.
#include "TestSupport.h"

#include "app/AppSettings.h"
#include "app/AppSetupDlg.h"
#include "app/FirstRun.h"
#include "app/KalvaroApp.h"
#include "app/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// Stands for "no setup.ini" in the tables.
const QString kNoFile = QStringLiteral("<no file>");

// The dialog's controls, found the way a user would meet them.
struct Controls {
    // Looks each control up once by its object name. The members are initialised in the order they
    // are declared, so spin must stay declared ahead of spinUp and spinDown, whose lookups go
    // through it.
    explicit Controls(CAppSetupDlg& dlg)
        : ok(Find<QPushButton>(dlg, "IDOK")), cancel(Find<QPushButton>(dlg, "IDCANCEL")),
          browse(Find<QPushButton>(dlg, "IDC_BROWSE")),
          programPath(Find<QLineEdit>(dlg, "IDC_PROGRAM_PATH")),
          port(Find<QLineEdit>(dlg, "IDC_SERVER_PORT")),
          seconds(Find<QLineEdit>(dlg, "IDC_RECORD_SECONDS")),
          spin(Find<QWidget>(dlg, "IDC_RECORD_SPIN")),
          spinUp(spin->findChild<QToolButton*>(QStringLiteral("up"))),
          spinDown(spin->findChild<QToolButton*>(QStringLiteral("down"))),
          autoRecord(Find<QRadioButton>(dlg, "IDC_AUTO_RECORD")),
          manualRecord(Find<QRadioButton>(dlg, "IDC_MANUAL_RECORD")),
          autorun(Find<QCheckBox>(dlg, "IDC_AUTORUN")) {}

    // Ends the whole test program when the control is missing, so the pointers it returns can be
    // used without a null check. findChild also matches the type: a control with the right name
    // but another class counts as missing.
    template <class T> static T* Find(CAppSetupDlg& dlg, const char* name) {
        T* control = dlg.findChild<T*>(QLatin1String(name));
        if (control == nullptr) {
            qFatal("setup dialog has no control %s", name);
        }
        return control;
    }

    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* browse;
    QLineEdit* programPath;
    QLineEdit* port;
    QLineEdit* seconds;
    // A plain widget that holds the two arrow buttons as children named "up" and "down". It is
    // enabled and disabled as one piece with the seconds box.
    QWidget* spin;
    QToolButton* spinUp;
    QToolButton* spinDown;
    QRadioButton* autoRecord;
    QRadioButton* manualRecord;
    QCheckBox* autorun;
};

// Clicks a check box or radio button on its indicator, where a user clicks.
void ClickIndicator(QAbstractButton* button) {
    // Without a position QTest clicks the centre of the widget. When the widget is wider than its
    // caption, that point can lie past the text, where a check box or radio button does not react.
    // Six pixels from the left edge at half height is on the indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Performs one user action on an open dialog. Actions: up, down (the spin's
// arrows), keyUp, keyDown (arrow keys in the seconds box), auto, manual,
// autorun, port:TEXT (typed over the port box), browse:PATH (a file chosen in
// the file dialog; browse: alone is a cancelled file dialog), ok, enter, cancel,
// esc, close.
void Act(CAppSetupDlg& dlg, const QString& action) {
    // Controls are looked up anew for each action, so Act keeps no state and works on whichever
    // dialog object it is given.
    Controls c(dlg);
    if (action == QLatin1String("up")) {
        QTest::mouseClick(c.spinUp, Qt::LeftButton);
    } else if (action == QLatin1String("down")) {
        QTest::mouseClick(c.spinDown, Qt::LeftButton);
    } else if (action == QLatin1String("keyUp")) {
        // The arrow keys go to the seconds box although it is read-only: they step the presets,
        // they do not edit text.
        QTest::keyClick(c.seconds, Qt::Key_Up);
    } else if (action == QLatin1String("keyDown")) {
        QTest::keyClick(c.seconds, Qt::Key_Down);
    } else if (action == QLatin1String("auto")) {
        ClickIndicator(c.autoRecord);
    } else if (action == QLatin1String("manual")) {
        ClickIndicator(c.manualRecord);
    } else if (action == QLatin1String("autorun")) {
        ClickIndicator(c.autorun);
    } else if (action.startsWith(QLatin1String("port:"))) {
        c.port->setFocus();
        // Selecting the old text makes the typed characters replace it. The text after the prefix
        // is taken as it is, spaces included: "port: 80 80x" types " 80 80x". "port:" alone types
        // nothing, so it would leave the old port in the box.
        c.port->selectAll();
        QTest::keyClicks(c.port, action.mid(5));
    } else if (action.startsWith(QLatin1String("browse:"))) {
        const QString chosen = action.mid(7);
        // The browse function belongs to the class, not to this dialog, so it is set for this one
        // click and taken away again. mouseClick delivers the click before it returns, and the
        // lambda holds its own copy of the path.
        CAppSetupDlg::SetBrowseFunction([chosen](QWidget*) { return chosen; });
        QTest::mouseClick(c.browse, Qt::LeftButton);
        CAppSetupDlg::SetBrowseFunction({});
    } else if (action == QLatin1String("ok")) {
        QTest::mouseClick(c.ok, Qt::LeftButton);
    } else if (action == QLatin1String("enter")) {
        // The key goes to the port box, not to the OK button, so the save depends on the dialog
        // passing Enter on to its default button.
        QTest::keyClick(c.port, Qt::Key_Return);
    } else if (action == QLatin1String("cancel")) {
        QTest::mouseClick(c.cancel, Qt::LeftButton);
    } else if (action == QLatin1String("esc")) {
        QTest::keyClick(c.port, Qt::Key_Escape);
    } else if (action == QLatin1String("close")) {
        dlg.close();
    } else {
        // A misspelt action in a table ends the run here instead of passing as an action that did
        // nothing.
        qFatal("unknown action %s", qPrintable(action));
    }
}

} // namespace

// Most tests follow one path: WriteSettings prepares setup.ini, a dialog or the first-run check
// runs on it, Act plays the user, and ReadSettings gives the result to compare. The shared state
// is the temporary folder and the list of recorded message boxes; init starts both afresh, and it
// runs for each data row, not just once per test function.
class TestSetupDialog : public QObject {
    Q_OBJECT

private:
    // Valid only between init and cleanup: outside them m_pDir holds no folder.
    QString SettingsPath() const { return m_pDir->filePath(QStringLiteral("setup.ini")); }
    // The dialog and CAppSettings take the path as a byte string, so it is encoded the way the
    // system encodes file names.
    std::string SettingsPathUtf8() const { return QFile::encodeName(SettingsPath()).toStdString(); }

    // Removes the old file first, so that kNoFile really leaves none, also in the middle of a
    // test. The QFile closes on return, which puts the content on disk before a dialog reads it.
    void WriteSettings(const QString& content) {
        QFile::remove(SettingsPath());
        if (content == kNoFile) {
            return;
        }
        QFile file(SettingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }

    // The file's non-empty lines with line ends removed, or kNoFile.
    QString ReadSettings() const {
        QFile file(SettingsPath());
        if (!file.exists()) {
            return kNoFile;
        }
        // A file that exists but cannot be read gives a text of its own, so a comparison cannot
        // take it for a missing file.
        if (!file.open(QIODevice::ReadOnly)) {
            return QStringLiteral("<unreadable>");
        }
        QStringList lines;
        // Splitting "[App Setup]\nport=8000\n" gives two lines and an empty last piece. The empty
        // piece is dropped and the result is "[App Setup]\nport=8000". Blank lines and carriage
        // returns therefore never decide a comparison; the order of the lines does.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).remove(QLatin1Char('\r'));
            if (!text.isEmpty()) {
                lines << text;
            }
        }
        return lines.join(QLatin1Char('\n'));
    }

    // Brings a table's text to the form ReadSettings returns, which has no line end after the last
    // line. Only the outer ends are trimmed, so spaces inside, as in "port= 80 80x", still have to
    // match.
    static QString Normalized(const QString& expected) {
        return expected == kNoFile ? expected : expected.trimmed();
    }

    // Replaced for each data row; letting go of the old object deletes its folder with everything
    // in it.
    std::unique_ptr<QTemporaryDir> m_pDir;

private slots:
    // Stays on for the whole run. No test answers a message box, they only read the recorded texts
    // with TakeRecorded.
    void initTestCase() { CMessageBox::SetRecording(true); }

    // Each test has a fresh folder for its setup.ini.
    void init() {
        m_pDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pDir->isValid());
        // Taking the recorded boxes also empties the list, so what an earlier test left behind
        // cannot add to the counts of this one.
        CMessageBox::TakeRecorded();
    }

    // Runs after a failed row as well, so a browse function still set or a folder still there does
    // not reach the next row.
    void cleanup() {
        CAppSetupDlg::SetBrowseFunction({});
        m_pDir.reset();
    }

    // The first column is the file's content, the others are what the controls must show for it.
    void opening_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<bool>("autoMode");
        QTest::addColumn<bool>("autorun");

        QTest::newRow("no file: empty boxes, auto mode, autorun on") << kNoFile << ""
                                                                     << ""
                                                                     << "" << true << true;
        QTest::newRow("all keys")
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport=8000\ntimeout=30\nautorun=0\n"
            << "/opt/cms/viewer"
            << "8000"
            << "30" << true << false;
        // Only the exact text "0" selects manual mode. The zero itself is not shown, and the next
        // row has "00" open in auto mode with its text in the box: the value is compared as text,
        // not as a number.
        QTest::newRow("timeout 0 is manual mode with an empty seconds box")
            << "[App Setup]\ntimeout=0\n"
            << ""
            << ""
            << "" << false << true;
        QTest::newRow("timeout 00 is not 0") << "[App Setup]\ntimeout=00\n"
                                             << ""
                                             << ""
                                             << "00" << true << true;
        // A value outside the presets is shown as stored. Rounding it at opening would change the
        // user's file at the next OK.
        QTest::newRow("timeout 45 shown although no preset") << "[App Setup]\ntimeout=45\n"
                                                             << ""
                                                             << ""
                                                             << "45" << true << true;
        // Of the values in this table only "0" turns autorun off; "no", an empty value and a
        // missing key all leave the box checked.
        QTest::newRow("autorun no counts as on") << "[App Setup]\nautorun=no\n"
                                                 << ""
                                                 << ""
                                                 << "" << true << true;
        QTest::newRow("autorun empty counts as on") << "[App Setup]\nautorun=\n"
                                                    << ""
                                                    << ""
                                                    << "" << true << true;
        QTest::newRow("port shown as stored, not a number") << "[App Setup]\nport=80x\n"
                                                            << ""
                                                            << "80x"
                                                            << "" << true << true;
    }

    void opening() {
        QFETCH(QString, before);
        QFETCH(QString, path);
        QFETCH(QString, port);
        QFETCH(QString, seconds);
        QFETCH(bool, autoMode);
        QFETCH(bool, autorun);
        WriteSettings(before);

        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        // The boxes are read after show(), because showing is what loads the file:
        // reopeningReadsTheFileAgain relies on a second show() reading it again.
        dlg.show();
        Controls c(dlg);
        QCOMPARE(c.programPath->text(), path);
        QCOMPARE(c.port->text(), port);
        QCOMPARE(c.seconds->text(), seconds);
        QCOMPARE(c.autoRecord->isChecked(), autoMode);
        QCOMPARE(c.manualRecord->isChecked(), !autoMode);
        // The seconds box and its spin follow the mode: both can be used in auto mode and neither
        // in manual mode.
        QCOMPARE(c.seconds->isEnabled(), autoMode);
        QCOMPARE(c.spin->isEnabled(), autoMode);
        QCOMPARE(c.autorun->isChecked(), autorun);
        // The path changes only through the "..." button and the seconds only through the spin or
        // the arrow keys. The port is the one box the user types into.
        QVERIFY(c.programPath->isReadOnly());
        QVERIFY(c.seconds->isReadOnly());
        QVERIFY(!c.port->isReadOnly());
        QCOMPARE(ReadSettings(), Normalized(before)); // opening writes nothing
    }

    // The seconds box after each action, starting from the stored timeout.
    void spinSteps_data() {
        // Together the rows fix the presets as 10, 20, 30, 60, 120 and 180. The lists actions and
        // shown go in pairs: one expected text for each action.
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("30, up twice")
            << "30" << QStringList{"up", "up"} << QStringList{"60", "120"};
        QTest::newRow("30, down") << "30" << QStringList{"down"} << QStringList{"20"};
        // At the top a step up changes nothing and is not counted either: after two of them, one
        // step down already gives 120.
        QTest::newRow("180 stays at the top, then steps down")
            << "180" << QStringList{"up", "up", "down"} << QStringList{"180", "180", "120"};
        QTest::newRow("10 stays at the bottom, then steps up")
            << "10" << QStringList{"down", "down", "up"} << QStringList{"10", "10", "20"};
        // The box shows 45 but the spin stands at 10, so one step up gives 20 and not 60, the next
        // preset above 45.
        QTest::newRow("45 is no preset: the spin starts at 10")
            << "45" << QStringList{"up"} << QStringList{"20"};
        // The spin already stands at its lowest position and cannot move, yet the step still
        // replaces the text 45 with 10.
        QTest::newRow("45, down shows the lowest preset")
            << "45" << QStringList{"down"} << QStringList{"10"};
        QTest::newRow("empty timeout, up") << "" << QStringList{"up"} << QStringList{"20"};
        QTest::newRow("arrow keys in the seconds box step too")
            << "30" << QStringList{"keyUp", "keyDown", "keyDown"} << QStringList{"60", "30", "20"};
        QTest::newRow("manual mode: the arrows do nothing")
            << "0" << QStringList{"up", "keyUp"} << QStringList{"", ""};
        // Changing to auto mode fills nothing in, so the box stays empty after the first action.
        // The spin stands at 10 all the same, and the step up shows 20.
        QTest::newRow("from manual to auto: seconds box untouched, spin at 10")
            << "0" << QStringList{"auto", "up"} << QStringList{"", "20"};
        QTest::newRow("a switch to manual and back keeps text and position")
            << "60" << QStringList{"manual", "auto", "up"} << QStringList{"60", "60", "120"};
    }

    void spinSteps() {
        QFETCH(QString, timeout);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, shown);
        // An empty timeout becomes the line "timeout=": the key is there without a value, which is
        // not the same file as one without the key.
        WriteSettings(QStringLiteral("[App Setup]\ntimeout=%1\n").arg(timeout));

        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        // The clicks and keys that follow need the window on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QStringList seen;
        for (const QString& action : actions) {
            Act(dlg, action);
            // The text is noted after every action, so a wrong step in the middle shows even when
            // a later one would hide it.
            seen << Controls(dlg).seconds->text();
        }
        QCOMPARE(seen, shown);
    }

    // settings file before, user actions, settings file after
    void save_data() {
        // The rows share one rule for the file: a key already there keeps its line and gets the
        // new value, and missing keys are added in the order program_path, port, timeout, autorun.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("after");

        // Holds all four keys, so in the rows built on it no line is added or moved and just the
        // changed value differs.
        const QString full = QStringLiteral(
            "[App Setup]\nprogram_path=/opt/cms/viewer\nport=8000\ntimeout=30\nautorun=1\n");

        // The three text boxes are empty and are saved as empty values; autorun is saved as 1
        // because its box starts checked when there is no file.
        QTest::newRow("no file: OK writes the four keys in order")
            << kNoFile << QStringList{"ok"}
            << "[App Setup]\nprogram_path=\nport=\ntimeout=\nautorun=1";
        // The dialog has no control for oncerun, so its line has to survive the save untouched.
        QTest::newRow("shipped file: existing lines kept, new keys follow")
            << "[App Setup]\nport=8000\noncerun=1\n"
            << QStringList{"ok"}
            << "[App Setup]\nport=8000\noncerun=1\nprogram_path=\ntimeout=\nautorun=1";
        QTest::newRow("OK without changes keeps every value") << full << QStringList{"ok"} << full;
        QTest::newRow("timeout 45 kept when the spin is not touched")
            << "[App Setup]\ntimeout=45\n"
            << QStringList{"ok"} << "[App Setup]\ntimeout=45\nprogram_path=\nport=\nautorun=1";
        // The steps go from 30 to 60 and then to 120, and 120 is what is saved.
        QTest::newRow("stepped preset saved")
            << full << QStringList{"up", "up", "ok"}
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport=8000\ntimeout=120\nautorun=1";
        // The seconds box was empty in manual mode and auto mode does not fill it, so an empty
        // timeout is saved. It must not fall back to the old 0, which would bring manual mode back
        // at the next opening.
        QTest::newRow("timeout 0, auto, OK saves the empty text")
            << "[App Setup]\ntimeout=0\nautorun=0\n"
            << QStringList{"auto", "ok"}
            << "[App Setup]\ntimeout=\nautorun=0\nprogram_path=\nport=";
        // The step up has put 60 in the box, but manual mode is stored as timeout 0, so the 60 is
        // lost with this save.
        QTest::newRow("manual mode saves 0 whatever the seconds box shows")
            << full << QStringList{"up", "manual", "ok"}
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport=8000\ntimeout=0\nautorun=1";
        QTest::newRow("manual and back to auto saves the seconds")
            << full << QStringList{"manual", "auto", "ok"} << full;
        QTest::newRow("port saved exactly as typed")
            << full << QStringList{"port: 80 80x", "ok"}
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport= 80 80x\ntimeout=30\nautorun=1";
        QTest::newRow("Enter saves like OK")
            << full << QStringList{"port:9000", "enter"}
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport=9000\ntimeout=30\nautorun=1";
        QTest::newRow("browsed program path saved")
            << full << QStringList{"browse:/usr/local/bin/cms viewer", "ok"}
            << "[App Setup]\nprogram_path=/usr/local/bin/cms viewer\nport=8000\ntimeout=30\n"
               "autorun=1";
        QTest::newRow("cancelled file dialog keeps the path")
            << full << QStringList{"browse:", "ok"} << full;
        QTest::newRow("autorun unchecked saves 0")
            << full << QStringList{"autorun", "ok"}
            << "[App Setup]\nprogram_path=/opt/cms/viewer\nport=8000\ntimeout=30\nautorun=0";
        // The save writes the state of the check box and not the old text, so "no", which counts
        // as on, becomes 1.
        QTest::newRow("autorun no shows checked and saves 1")
            << "[App Setup]\nautorun=no\n"
            << QStringList{"ok"} << "[App Setup]\nautorun=1\nprogram_path=\nport=\ntimeout=";
        // Changes every kind of setting first, so that a single value written before OK would show
        // in the file.
        QTest::newRow("Cancel saves nothing")
            << full << QStringList{"port:1", "manual", "autorun", "browse:/bin/true", "cancel"}
            << full;
        QTest::newRow("Esc saves nothing") << full << QStringList{"port:1", "esc"} << full;
        QTest::newRow("close box saves nothing") << full << QStringList{"port:1", "close"} << full;
        QTest::newRow("Cancel without a file creates none")
            << kNoFile << QStringList{"cancel"} << kNoFile;
        // Both sections have a timeout of 5 and only the one under [App Setup] may change. 5 is no
        // preset, so the spin starts at 10 and the step up saves 20.
        QTest::newRow("other sections untouched")
            << "[Other]\ntimeout=5\n[App Setup]\ntimeout=5\n"
            << QStringList{"up", "ok"}
            << "[Other]\ntimeout=5\n[App Setup]\ntimeout=20\nprogram_path=\nport=\nautorun=1";
    }

    void save() {
        QFETCH(QString, before);
        QFETCH(QStringList, actions);
        QFETCH(QString, after);
        WriteSettings(before);

        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (const QString& action : actions) {
            // Only the last action of a row may close the dialog; one that closes it earlier fails
            // here under its own name.
            QVERIFY2(dlg.isVisible(), qPrintable("closed before " + action));
            Act(dlg, action);
        }
        QVERIFY(!dlg.isVisible());
        const bool saved = actions.constLast() == QLatin1String("ok") ||
                           actions.constLast() == QLatin1String("enter");
        // The result code tells the caller whether the settings were saved: OK and Enter give
        // Accepted, while Cancel, Esc and the close box give Rejected.
        QCOMPARE(dlg.result(), saved ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(ReadSettings(), Normalized(after));
    }

    // One dialog object opened twice reads the file anew the second time.
    void reopeningReadsTheFileAgain() {
        // Each value is chosen to leave something behind in the dialog object: a spin at its top
        // position and an unchecked autorun box. The cancelled 1234 adds a typed port.
        WriteSettings(QStringLiteral("[App Setup]\nport=8000\ntimeout=180\nautorun=0\n"));
        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        Act(dlg, QStringLiteral("port:1234"));
        Act(dlg, QStringLiteral("cancel"));

        // Has no autorun line, so the box must return to checked by itself, and 45 must put the
        // spin back to 10.
        WriteSettings(QStringLiteral("[App Setup]\nport=9000\ntimeout=45\n"));
        dlg.show();
        Controls c(dlg);
        QCOMPARE(c.port->text(), QStringLiteral("9000"));
        QCOMPARE(c.seconds->text(), QStringLiteral("45"));
        QVERIFY(c.autorun->isChecked());
        Act(dlg, QStringLiteral("up"));
        QCOMPARE(c.seconds->text(), QStringLiteral("20")); // the spin left 180 behind
    }

    void captionsAndFocus() {
        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        // QApplication::focusWidget() gives null while no window of the program is active, so the
        // focus check at the end needs this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Controls c(dlg);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvaro Setup"));
        QCOMPARE(c.ok->text(), QStringLiteral("OK"));
        QCOMPARE(c.cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(c.browse->text(), QStringLiteral("..."));
        QCOMPARE(c.autoRecord->text(), QStringLiteral("Auto Record Mode (sec)"));
        QCOMPARE(c.manualRecord->text(), QStringLiteral("Manual Record Mode"));
        QCOMPARE(c.autorun->text(), QStringLiteral("Auto-run Program"));
        QStringList groups;
        for (const QGroupBox* group : dlg.findChildren<QGroupBox*>()) {
            groups << group->title();
        }
        // findChildren returns the groups in the order of the widget tree, which does not matter
        // here; sorting makes the comparison independent of it. The spaces around the titles are
        // part of the expected text.
        groups.sort();
        QCOMPARE(groups,
                 (QStringList{" CMS Program Path ", " Recording Option ", " Server Port "}));
        // Being the default button lets Enter save from another box, and having the focus lets the
        // space bar press OK right after opening.
        QVERIFY(c.ok->isDefault());
        QCOMPARE(QApplication::focusWidget(), c.ok);
    }

    void tabOrder() {
        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        QStringList order;
        // The focus chain is a ring, so the walk starts at OK and ends when it is back there. The
        // test stands at the end of the loop because start and finish are the same widget.
        QWidget* widget = Controls(dlg).ok;
        do {
            // The chain also holds the dialog itself and widgets that the Tab key skips, and
            // neither belongs in the list. The spin's arrow buttons are not expected in it, so
            // they must not take the focus by Tab.
            if ((widget->focusPolicy() & Qt::TabFocus) && dlg.isAncestorOf(widget)) {
                order << widget->objectName();
            }
            widget = widget->nextInFocusChain();
        } while (widget != Controls(dlg).ok);
        // The dialog's own controls in their order; the login check box comes after them.
        QCOMPARE(order, (QStringList{"IDOK", "IDCANCEL", "IDC_PROGRAM_PATH", "IDC_BROWSE",
                                     "IDC_AUTO_RECORD", "IDC_MANUAL_RECORD", "IDC_RECORD_SECONDS",
                                     "IDC_SERVER_PORT", "IDC_AUTORUN", "startAtLogin"}));
    }

    // "Start at login" writes the login entry for this settings folder on OK, and
    // removes it again.
    void startAtLoginWritesAndRemovesTheEntry() {
        QTemporaryDir config;
        // Points the login entry at a temporary folder, so the test neither reads nor changes the
        // autostart entries of the user who runs it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString entry = config.filePath(QStringLiteral("autostart/kalvaro.desktop"));
        // The order matters. The first pass finds no entry, so the box starts unchecked, and OK
        // writes the entry; the second pass opens a new dialog that finds it, starts checked, and
        // removes it. That is why the box must start at the opposite of on.
        for (const bool on : {true, false}) {
            CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
            dlg.show();
            auto* check = dlg.findChild<QCheckBox*>(QStringLiteral("startAtLogin"));
            QVERIFY(check);
            QCOMPARE(check->isChecked(), !on);
            check->setChecked(on);
            QTest::mouseClick(Controls(dlg).ok, Qt::LeftButton);
            QCOMPARE(QFile::exists(entry), on);
            if (on) {
                QFile file(entry);
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                QVERIFY(text.contains(QStringLiteral("--minimized")));
                // The entry names the folder of this setup.ini by its absolute path, since a
                // program started at login cannot count on the current folder.
                QVERIFY(text.contains(QFileInfo(SettingsPath()).absolutePath()));
            }
        }
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Top to bottom: port, program path with "..." and the check box below,
    // recording options, OK and Cancel; every control can be reached by the
    // mouse at its centre, none lies under another or outside the dialog.
    void arrangement() {
        CAppSetupDlg dlg(nullptr, SettingsPathUtf8());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        Controls c(dlg);
        const QList<QWidget*> controls = {c.port,       c.programPath, c.browse, c.autorun,
                                          c.autoRecord, c.seconds,     c.spin,   c.manualRecord,
                                          c.ok,         c.cancel};
        for (QWidget* control : controls) {
            // geometry() is in the coordinates of the parent widget. Comparing it with the
            // dialog's own rectangle works because these controls are direct children of the
            // dialog; inside a group box their positions would have to be mapped first.
            QVERIFY2(dlg.rect().contains(control->geometry()), qPrintable(control->objectName()));
            QWidget* hit = dlg.childAt(control->geometry().center());
            // childAt returns the innermost widget at the point. For the spin this can be one of
            // its arrow buttons, so a child of the control counts as a hit too.
            QVERIFY2(hit == control || control->isAncestorOf(hit),
                     qPrintable(control->objectName()));
            for (QWidget* other : controls) {
                QVERIFY2(other == control || !other->geometry().intersects(control->geometry()),
                         qPrintable(control->objectName() + " overlaps " + other->objectName()));
            }
        }
        const auto top = [](QWidget* w) { return w->geometry().top(); };
        QVERIFY(top(c.port) < top(c.programPath));
        QCOMPARE(top(c.browse), top(c.programPath));
        QVERIFY(c.browse->geometry().left() > c.programPath->geometry().left());
        QVERIFY(top(c.programPath) < top(c.autorun));
        QVERIFY(top(c.autorun) < top(c.autoRecord));
        QVERIFY(top(c.autoRecord) < top(c.seconds));
        QCOMPARE(top(c.spin), top(c.seconds));
        QVERIFY(top(c.seconds) < top(c.manualRecord));
        QVERIFY(top(c.manualRecord) < top(c.ok));
        QCOMPARE(top(c.cancel), top(c.ok));
        // Compares the right edge of OK with the left edge of Cancel, so the two may not share
        // even one column of pixels.
        QVERIFY(c.ok->geometry().right() < c.cancel->geometry().left());
        // The texts of captioned controls are not cut off.
        for (QWidget* captioned : QList<QWidget*>{c.autoRecord, c.manualRecord, c.autorun}) {
            // The size hint is the width the caption and its indicator need in the current font
            // and style, so the check also holds where the fonts are wider.
            QVERIFY2(captioned->width() >= captioned->sizeHint().width(),
                     qPrintable(captioned->objectName()));
        }
    }

    // "..." lists folders and executable files only.
    void fileDialogListsExecutables() {
        QDir dir(m_pDir->path());
        QVERIFY(dir.mkdir(QStringLiteral("programs")));
        // All three files have the same script content, and only "viewer" gets the execute
        // permission below. Neither the content nor a name with ".sh" in it may get a file listed.
        for (const char* name : {"viewer", "notes.txt", "viewer.sh.bak"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        }
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("viewer")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Created without a parent, so the test has to delete it.
        const std::unique_ptr<QFileDialog> dialog(CAppSetupDlg::CreateProgramFileDialog(nullptr));
        dialog->setDirectory(dir);
        dialog->show();
        // "listView" is the name Qt gives the list inside its own file dialog. A native dialog of
        // the desktop would have no such child, and the lookup would give null.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(view != nullptr);
        // Reads the names below the view's root index, which is the folder being shown. They are
        // sorted so that the order of the view does not matter.
        const auto listed = [&] {
            QStringList names;
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                names << view->model()->index(row, 0, root).data().toString();
            }
            names.sort();
            return names;
        };
        // The file dialog's model reads a folder in the background, so the list can still be empty
        // right after show().
        QTRY_VERIFY(listed().contains(QStringLiteral("viewer")));
        QCOMPARE(listed(), (QStringList{"programs", "viewer"}));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    }

    // oncerun before, answer in the setup dialog, then whether the prompt
    // and the dialog came and what the file holds afterwards.
    void firstRun_data() {
        // The answer is used only in rows where the dialog comes; the others carry "cancel" to
        // fill the column.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<QString>("after");

        // The dialog's save and the clearing of the marker both end up in the file: port and
        // oncerun change on their lines, and the three missing keys follow.
        QTest::newRow("1, OK: settings saved, marker cleared")
            << "[App Setup]\nport=8000\noncerun=1\n"
            << "ok" << true
            << "[App Setup]\nport=9000\noncerun=0\nprogram_path=\ntimeout=\nautorun=1";
        QTest::newRow("1, Cancel: marker cleared all the same")
            << "[App Setup]\nport=8000\noncerun=1\n"
            << "cancel" << true << "[App Setup]\nport=8000\noncerun=0";
        // Only the exact text "1" starts the first-run setup. With another value the file stays as
        // it is, without the marker being set to 0.
        QTest::newRow("yes is not 1") << "[App Setup]\nport=8000\noncerun=yes\n"
                                      << "cancel" << false << "[App Setup]\nport=8000\noncerun=yes";
        QTest::newRow("2 is not 1") << "[App Setup]\noncerun=2\n"
                                    << "cancel" << false << "[App Setup]\noncerun=2";
        QTest::newRow("no oncerun key") << "[App Setup]\nport=8000\n"
                                        << "cancel" << false << "[App Setup]\nport=8000";
        QTest::newRow("no file") << kNoFile << "cancel" << false << kNoFile;
    }

    void firstRun() {
        QFETCH(QString, before);
        QFETCH(QString, answer);
        QFETCH(bool, prompted);
        QFETCH(QString, after);
        WriteSettings(before);

        // Answers the setup dialog once its modal run has begun.
        bool dialogRan = false;
        bool ownerless = false;
        QString portShown;
        QStringList boxesBefore;
        // RunFirstRunCheck does not return while the dialog is open, so the answer has to be
        // queued before the call. The timer fires in the dialog's own event loop. The lambda
        // writes to local variables by reference and must have run before this function ends.
        QTimer::singleShot(0, this, [&] {
            auto* dlg = qobject_cast<CAppSetupDlg*>(QApplication::activeModalWidget());
            if (dlg == nullptr) {
                return;
            }
            dialogRan = true;
            // There is no main window yet at this point of the start, so the dialog must open
            // without a parent.
            ownerless = dlg->parentWidget() == nullptr;
            // Taken while the dialog is open, which proves that the prompt came before it. It also
            // empties the list, so the later check finds only boxes that came after the dialog.
            boxesBefore = CMessageBox::TakeRecorded();
            portShown = Controls(*dlg).port->text();
            if (answer == QLatin1String("ok")) {
                Act(*dlg, QStringLiteral("port:9000"));
            }
            Act(*dlg, answer);
        });

        CAppSettings settings(SettingsPathUtf8());
        RunFirstRunCheck(settings);
        QTest::qWait(0); // lets the answering timer run out when no dialog came

        QCOMPARE(dialogRan, prompted);
        if (prompted) {
            QVERIFY(ownerless);
            QCOMPARE(boxesBefore, QStringList{"Please set up the program's execution path."});
            QCOMPARE(portShown, QStringLiteral("8000")); // the dialog reads the same file
        }
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList{});
        QCOMPARE(ReadSettings(), Normalized(after));
    }

    // OK with a settings file that cannot be written: the dialog still closes, the file
    // stays as it was, and the operator is told why in a warning; the log says it too.
    void failedSaveIsShownAndLogged_data() {
        // Four different ways for a save to fail. Where reasonPart is not empty, the message has
        // to name that cause and not just say that saving failed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reasonPart"); // empty: any reason
        QTest::newRow("setup.ini is a folder") << "folder"
                                               << "";
        QTest::newRow("its folder does not exist") << "missing folder"
                                                   << "";
        QTest::newRow("setup.ini is read-only") << "read-only"
                                                << "read-only";
        QTest::newRow("setup.ini is a symbolic link") << "link"
                                                      << "link";
    }
    void failedSaveIsShownAndLogged() {
        QFETCH(QString, kind);
        QFETCH(QString, reasonPart);
        const QByteArray content = "[App Setup]\nport=8000\ntimeout=30\n";
        QString path = SettingsPath();
        // Differs from path only for the link, where the content lies in the file the link points
        // to.
        QString contentPath = path; // where the content that must stay is
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(m_pDir->path()).mkdir(QStringLiteral("setup.ini")));
        } else if (kind == QLatin1String("missing folder")) {
            path = m_pDir->filePath(QStringLiteral("gone/setup.ini"));
        } else {
            if (kind == QLatin1String("link")) {
                contentPath = m_pDir->filePath(QStringLiteral("elsewhere.ini"));
                // A symbolic link may be made before its target exists; the target is created just
                // below, under its own name.
                QVERIFY(QFile::link(contentPath, path));
            }
            QFile file(contentPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            // Closed before the permissions change, so that the content is complete on disk by
            // then.
            file.close();
            if (kind == QLatin1String("read-only"))
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
        }

        CAppSetupDlg dlg(nullptr, QFile::encodeName(path).toStdString());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A changed port gives the save something to write; if it did reach the file, the content
        // check at the end would find 9000 there.
        Act(dlg, QStringLiteral("port:9000"));
        QStringList warnings;
        {
            // The block limits the capture to the click on OK, so warnings from opening the dialog
            // are not counted as warnings about the save.
            LogCapture log;
            Act(dlg, QStringLiteral("ok"));
            warnings = log.Warnings("kalvaro.settings");
        }
        QVERIFY(!dlg.isVisible());

        const QStringList boxes = CMessageBox::TakeRecorded();
        // One failed save gives one box, even if several values could not be written.
        QCOMPARE(boxes.size(), 1);
        const QString prefix = QStringLiteral("The settings were not saved.\n");
        QVERIFY2(boxes.first().startsWith(prefix), qPrintable(boxes.first()));
        const QString reason = boxes.first().mid(prefix.size());
        QVERIFY2(!reason.trimmed().isEmpty(), "no reason given");
        // An empty reasonPart is contained in every text, so for those rows the check above, that
        // the reason is not blank, is the one that counts.
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
        QVERIFY(!warnings.isEmpty());
        for (const QString& warning : warnings)
            QVERIFY2(warning.startsWith(QLatin1String("Cannot save ")), qPrintable(warning));

        if (kind == QLatin1String("folder"))
            QVERIFY(QFileInfo(path).isDir());
        else if (kind == QLatin1String("missing folder"))
            QVERIFY(!QFileInfo::exists(path));
        else {
            QFile file(contentPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
            // The link must still be a link and its target unchanged: the save may neither write
            // through it nor put a regular file in its place.
            QCOMPARE(QFileInfo(path).isSymLink(), kind == QLatin1String("link"));
        }
    }

    // A first-run marker that cannot be written would bring the prompt back at every
    // start: the operator is told, and the log says it.
    void unwritableFirstRunMarkerIsReported() {
        WriteSettings(QStringLiteral("[App Setup]\nport=8000\noncerun=1\n"));
        QVERIFY(QFile::setPermissions(SettingsPath(), QFileDevice::ReadOwner |
                                                          QFileDevice::ReadGroup |
                                                          QFileDevice::ReadOther));
        bool setupShown = false;
        QTimer::singleShot(0, this, [&] {
            if (auto* setup = qobject_cast<CAppSetupDlg*>(QApplication::activeModalWidget())) {
                setupShown = true;
                // Cancel leaves clearing the marker as the only write that is tried, so one
                // warning and one box about it are expected.
                Act(*setup, QStringLiteral("cancel"));
            }
        });
        QStringList warnings;
        {
            LogCapture log;
            CAppSettings settings(SettingsPathUtf8());
            RunFirstRunCheck(settings);
            warnings = log.Warnings("kalvaro.settings");
        }
        QVERIFY(setupShown);
        const QStringList boxes = CMessageBox::TakeRecorded();
        // The prompt comes first and the failure second. A third box would mean that the cancelled
        // dialog had tried to save as well.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0], QStringLiteral("Please set up the program's execution path."));
        QVERIFY2(boxes[1].startsWith(QLatin1String("The first-run setting was not saved")),
                 qPrintable(boxes[1]));
        QCOMPARE(warnings.size(), 1);
        // The marker still reads 1, so the next start would ask again; this is what the second box
        // has to tell the operator.
        QCOMPARE(ReadSettings(), QStringLiteral("[App Setup]\nport=8000\noncerun=1"));
    }

    // The start-up runs the first-run check on the settings file it was given, then the
    // main window with the same start; the window's failure to start is the exit code 1.
    void startUpRunsTheFirstRunCheckThenTheWindow_data() {
        // The window's return value is not passed on as it is: -1 becomes exit code 1, and 0 stays
        // 0.
        QTest::addColumn<int>("windowResult");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("the window ran: exit code 0") << 0 << 0;
        QTest::newRow("the server did not start: exit code 1") << -1 << 1;
    }
    void startUpRunsTheFirstRunCheckThenTheWindow() {
        QFETCH(int, windowResult);
        QFETCH(int, exitCode);
        WriteSettings(QStringLiteral("[App Setup]\nport=8000\noncerun=1\n"));
        bool setupShown = false;
        bool windowRan = false;
        bool firstRunDone = false; // when the window started
        QTimer::singleShot(0, this, [&] {
            if (auto* setup = qobject_cast<CAppSetupDlg*>(QApplication::activeModalWidget())) {
                setupShown = true;
                Act(*setup, QStringLiteral("cancel"));
            }
        });
        MainWindowStart start;
        start.settingsPath = SettingsPathUtf8();
        start.minimized = true;
        MainWindowStart given;
        // The main window is passed in as a function, so the order of the start can be tested
        // without opening a window or a port.
        const int code = CKalvaroApp::InitInstance(start, [&](const MainWindowStart& s) {
            windowRan = true;
            given = s;
            // Read from the file at the moment the window would start: oncerun=0 proves that the
            // first-run check had finished by then, not merely begun.
            firstRunDone = ReadSettings().contains(QLatin1String("oncerun=0"));
            return windowResult;
        });
        QCOMPARE(code, exitCode);
        QVERIFY(setupShown);
        QVERIFY(windowRan);
        QVERIFY(firstRunDone);
        // Holds for the failed start too: InitInstance turns the -1 into an exit code and adds no
        // message box of its own.
        QCOMPARE(CMessageBox::TakeRecorded(),
                 QStringList{"Please set up the program's execution path."});
        QCOMPARE(given.settingsPath, start.settingsPath);
        QVERIFY(given.minimized);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests; the guiless
// variant would create only a QCoreApplication.
QTEST_MAIN(TestSetupDialog)
#include "tst_setup_dialog.moc"
