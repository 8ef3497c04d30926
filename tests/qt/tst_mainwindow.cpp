// The main window as the operator uses it: size, focus and keys, the lists and their
// tabs, tray, menu commands.
#include "MainWindowFixture.h"
#include "TestSupport.h"

#include "app/AppSetupDlg.h"
#include "app/DialogUnits.h"
#include "app/MessageBox.h"
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <map>

#include <memory>

namespace {

// Searches the whole tree of children, so a menu's actions are found from the window itself. The
// text must match exactly, a mnemonic's ampersand included, and no match gives null; the tests
// trigger the result directly, so a renamed command has to be renamed in them too.
QAction* FindAction(QWidget* window, const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

// What the operator would call the widget that has the focus.
QString FocusName(const MainWindowFixture& dlg) {
    // A window's own focusWidget() names the child that has the focus or would get it once the
    // window is activated, so the answer does not depend on the desktop making the test window
    // active.
    const QWidget* w = dlg->focusWidget();
    if (w == nullptr)
        return QStringLiteral("nothing");
    if (w == dlg.RunButton())
        return QStringLiteral("Run");
    if (w == dlg.CloseButton())
        return QStringLiteral("Close");
    // isAncestorOf() is false for the widget itself, hence the separate comparison; the second
    // half covers the focus sitting on a child of the list.
    if (w == dlg.EventView() || dlg.EventView()->isAncestorOf(w))
        return QStringLiteral("event list");
    if (w == dlg.ConnectView() || dlg.ConnectView()->isAncestorOf(w))
        return QStringLiteral("connection list");
    if (w == dlg.Tab() || dlg.Tab()->isAncestorOf(w))
        return QStringLiteral("tab strip");
    // Buttons without a case of their own go by their label, which is how "Acknowledge" gets into
    // the tab order test.
    if (auto* button = qobject_cast<const QPushButton*>(w))
        return button->text();
    return QString::fromLatin1(w->metaObject()->className());
}

// A DVR connected from a loopback address of its own, so that it gets a row of its own
// in the connection list.
std::unique_ptr<QTcpSocket> ConnectFrom(const QString& source, quint16 port) {
    auto s = std::make_unique<QTcpSocket>();
    // Binding before connecting fixes the address the receiver sees as the peer; port 0 lets the
    // system pick a free one. A system that does not let this loopback address be bound gives
    // null, which the callers check.
    if (!s->bind(QHostAddress(source), 0))
        return nullptr;
    s->connectToHost(QHostAddress::LocalHost, port);
    // This wait runs no event loop, yet it succeeds against a receiver in the same thread: the
    // system completes the handshake for a listening socket before the program accepts it.
    if (!s->waitForConnected(5000))
        return nullptr;
    // The caller has to keep the socket as long as it needs the connection, since destroying it
    // disconnects the DVR.
    return s;
}

} // namespace

// Each test gets a fresh window from init() and loses it in cleanup(), so rows, focus and settings
// do not carry over. The tray override and the message box answer are static and outlive a window:
// cleanup() resets the first, and the test that changes the second restores it with a guard. Tests
// that need a window with other settings, or a dialog run by DoModal(), build their own.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        // The exit test depends on recording: it reads the questions back with TakeRecorded() and
        // chooses the reply with SetAnswer().
        CMessageBox::SetRecording(true);
    }

    void init() {
        m_pWindow = std::make_unique<MainWindowFixture>();
        // A failed check in init() makes Qt Test leave out the test function, so no test runs with
        // m_pDlg still null.
        QVERIFY(m_pWindow->Started());
        m_pDlg = &m_pWindow->Dlg();
        // The mouse and geometry checks need a window that is really on screen, not merely asked
        // to show.
        QVERIFY(QTest::qWaitForWindowExposed(m_pDlg));
    }

    void cleanup() {
        // The dialog belongs to the fixture, so the borrowed pointer is cleared before the fixture
        // goes.
        m_pDlg = nullptr;
        m_pWindow.reset();
        // Without this, a test that forced the notification area on or off would decide what
        // Escape does in the tests after it.
        CTrayIcon::SetAvailableOverride(std::nullopt);
    }

    // 605 x 449 dialog units in the window's own font.
    // Return in History's filter bar searches, in the main window too (where Return presses
    // no button): in a text field and in a time field.
    void historySearchesOnReturnInItsFilterBar() {
        // A second window beside the one from init(), because this test needs the journal switched
        // on in the settings.
        MainWindowFixture window(QStringLiteral("autorun=0\njournal=1\n"));
        QVERIFY(window.Started());
        CJournal* journal = window.Receiver().Journal();
        QVERIFY(journal);
        auto dvr = window.ConnectDvr();
        // Two of the three reports carry the motion code 0x07030002, so a search for "motion" must
        // cut 3 rows down to 2.
        for (const std::uint32_t code : {0x07030002u, 0x01010001u, 0x07030002u}) {
            TestReport report;
            report.code = code;
            QVERIFY(MainWindowFixture::Send(*dvr, report.Bytes()));
        }
        QTRY_COMPARE(window.Model()->rowCount(), 3);
        // Three rows in the event list do not show that the journal has stored them, so the test
        // waits for the writing before it searches.
        QVERIFY(journal->WaitWritten(5000));
        window.Tab()->setCurrentIndex(2);
        auto* history = window->findChild<CHistoryView*>(QStringLiteral("history"));
        QVERIFY(history);
        // An unfiltered search first gives a known count of 3; the later counts of 2 and 0 can
        // then only come from a new search started by Return.
        history->OnSearch();
        QTRY_VERIFY(!history->Model().Busy());
        QCOMPARE(history->Model().rowCount(), 3);
        QLineEdit* name = nullptr;
        // The field is picked by its placeholder because a date and time editor contains a
        // QLineEdit too, which findChildren() also returns.
        for (QLineEdit* e : history->findChildren<QLineEdit*>())
            if (e->placeholderText() == QLatin1String("Event name"))
                name = e;
        QVERIFY(name);
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("motion"));
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!history->Model().Busy());
        QTRY_COMPARE(history->Model().rowCount(), 2);
        QVERIFY(window->isVisible()); // Return did not close the window

        // With the name cleared, the coming change from 2 rows to 0 is the work of the time limit
        // alone.
        name->clear();
        // value(1) gives null instead of reading past the end if there are fewer than two editors,
        // and the check below then fails cleanly. The second editor is taken as the end of the
        // range.
        auto* to = history->findChildren<QDateTimeEdit*>().value(1);
        QVERIFY(to);
        for (QCheckBox* box : history->findChildren<QCheckBox*>())
            if (box->text() == QLatin1String("To"))
                box->setChecked(true);
        // The range now ends a day ago, which shuts out the events sent a moment earlier.
        to->setDateTime(QDateTime::currentDateTime().addDays(-1));
        QTest::keyClick(to, Qt::Key_Return);
        QTRY_VERIFY(!history->Model().Busy());
        QTRY_COMPARE(history->Model().rowCount(), 0);
    }

    void opensAtItsDesignSize() {
        // Dialog units scale with the font, so the expected pixels are worked out from the
        // dialog's own font and hold on machines with different fonts.
        const CDialogUnits units(m_pDlg->font());
        QCOMPARE(m_pDlg->size(), QSize(units.X(605), units.Y(449)));
        // Nothing in the window lies outside it at that size.
        for (QWidget* w : {static_cast<QWidget*>(m_pWindow->Tab()),
                           static_cast<QWidget*>(m_pWindow->EventView()),
                           static_cast<QWidget*>(m_pWindow->RunButton()),
                           static_cast<QWidget*>(m_pWindow->CloseButton())})
            QVERIFY2(m_pDlg->rect().contains(w->geometry()), w->metaObject()->className());
    }

    // The focus starts on "Run"; Tab goes Run, Close, the list on show (and Acknowledge
    // with the event list) and round again, Shift+Tab the other way; the tab strip is never a stop.
    // Both lists hold rows, so a list that kept Tab for moving between its cells would show here.
    void tabOrder_data() {
        // "round" lists the stops after each press, starting from Run and ending on Run again, so
        // its length is also the number of presses.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("round");
        QTest::newRow("event list shown: Run, Close, event list, Acknowledge")
            << 0 << QStringList{"Close", "event list", "Acknowledge", "Run"};
        QTest::newRow("connection list shown: Run, Close, connection list")
            << 1 << QStringList{"Close", "connection list", "Run"};
    }
    void tabOrder() {
        QFETCH(int, tab);
        QFETCH(QStringList, round);
        QCOMPARE(FocusName(*m_pWindow), QStringLiteral("Run"));
        // Two reports over one connection make two event rows but a single connection row.
        QVERIFY(m_pWindow->Send(TestReport{}.Bytes() + TestReport{}.Bytes()));
        QVERIFY(m_pWindow->WaitForRows(2));
        QTRY_COMPARE(m_pWindow->ConnectModel()->rowCount(), 1);
        m_pWindow->Tab()->setCurrentIndex(tab);
        // Changing the page must leave the focus on Run, or the round below would start from
        // another stop.
        QCOMPARE(FocusName(*m_pWindow), QStringLiteral("Run"));

        QStringList forward;
        for (int i = 0; i < round.size(); ++i) {
            // The key goes to whichever widget holds the focus now, asked anew for each press, as
            // a real keyboard would deliver it.
            QTest::keyClick(m_pDlg->focusWidget(), Qt::Key_Tab);
            forward << FocusName(*m_pWindow);
        }
        QCOMPARE(forward, round);

        QStringList backward;
        for (int i = 0; i < round.size(); ++i) {
            QTest::keyClick(m_pDlg->focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            backward << FocusName(*m_pWindow);
        }
        // The way back is the round without its last entry, reversed, then Run: Close, event list,
        // Acknowledge, Run becomes Acknowledge, event list, Close, Run.
        QStringList reversed(round.crbegin() + 1, round.crend());
        reversed << QStringLiteral("Run");
        QCOMPARE(backward, reversed);
    }

    // Ctrl adds a row to the selection, Shift selects a range; the selection mark (the
    // current row) goes with the last click. In both lists.
    void listsSelectSeveralRows_data() {
        QTest::addColumn<bool>("connectionList");
        QTest::newRow("event list") << false;
        QTest::newRow("connection list") << true;
    }
    void listsSelectSeveralRows() {
        QFETCH(bool, connectionList);
        // Holds the sockets for the whole test, so that all four DVRs stay connected while the
        // lists are clicked.
        std::vector<std::unique_ptr<QTcpSocket>> dvrs;
        for (int i = 1; i <= 4; ++i) {
            dvrs.push_back(ConnectFrom(QStringLiteral("127.0.0.%1").arg(i), m_pWindow->Port()));
            QVERIFY(dvrs.back());
            QVERIFY(MainWindowFixture::Send(*dvrs.back(), TestReport{}.Bytes()));
        }
        QVERIFY(m_pWindow->WaitForRows(4));
        QTRY_COMPARE(m_pWindow->ConnectModel()->rowCount(), 4);
        m_pWindow->Tab()->setCurrentIndex(connectionList ? 1 : 0);
        QTableView* view = connectionList ? m_pWindow->ConnectView() : m_pWindow->EventView();
        QVERIFY(view->isVisible());
        // visualRect() is in the viewport's coordinates, so the click is sent to the viewport and
        // not to the table around it.
        auto click = [view](int row, Qt::KeyboardModifiers modifiers) {
            const QModelIndex index = view->model()->index(row, 1); // a shown column of both
            QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                              view->visualRect(index).center());
        };
        auto selected = [view] {
            QList<int> rows;
            for (const QModelIndex& index : view->selectionModel()->selectedRows())
                rows << index.row();
            // The selection model promises no order for its rows; sorting makes the lists
            // comparable.
            std::sort(rows.begin(), rows.end());
            return rows;
        };
        click(0, Qt::NoModifier);
        QCOMPARE(selected(), QList<int>{0});
        click(2, Qt::ControlModifier);
        QCOMPARE(selected(), (QList<int>{0, 2}));
        QCOMPARE(view->currentIndex().row(), 2);
        // A plain click drops the earlier selection and becomes the anchor for Shift, so the
        // following Shift click on row 3 takes rows 1 to 3.
        click(1, Qt::NoModifier);
        QCOMPARE(selected(), QList<int>{1});
        click(3, Qt::ShiftModifier);
        QCOMPARE(selected(), (QList<int>{1, 2, 3}));
        QCOMPARE(view->currentIndex().row(), 3);
        click(2, Qt::ControlModifier); // Ctrl on a selected row takes it out
        QCOMPARE(selected(), (QList<int>{1, 3}));
    }

    // The list's tab counts the events not yet acknowledged: new ones within a second (the
    // title is not redrawn at every row), an acknowledgement at once.
    void eventTabCountsUnacknowledgedEvents() {
        auto dvr = ConnectFrom(QStringLiteral("127.0.0.1"), m_pWindow->Port());
        QVERIFY(dvr);
        QVERIFY(MainWindowFixture::Send(*dvr, TestReport{}.Bytes() + TestReport{}.Bytes() +
                                                  TestReport{}.Bytes()));
        QVERIFY(m_pWindow->WaitForRows(3));
        QTabWidget* tab = m_pWindow->Tab();
        // Three seconds leave room for the delayed redraw of the title.
        QTRY_COMPARE_WITH_TIMEOUT(tab->tabText(0), QStringLiteral("DVR Event List (3)"), 3000);
        QTableView* view = m_pWindow->EventView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(0, 1)).center());
        QTest::mouseClick(m_pWindow->AcknowledgeButton(), Qt::LeftButton);
        // Compared without waiting: an acknowledgement must show in the title before the click
        // returns, here going from 3 to 2.
        QCOMPARE(tab->tabText(0), QStringLiteral("DVR Event List (2)"));
    }

    void tabsSwitchLists() {
        QTabWidget* tab = m_pWindow->Tab();
        // With nothing to acknowledge the title carries no count, not even "(0)".
        QCOMPARE(tab->tabText(0), QStringLiteral("DVR Event List"));
        QCOMPARE(tab->tabText(1), QStringLiteral("DVR Connect List"));
        QVERIFY(m_pWindow->EventView()->isVisible());
        QVERIFY(!m_pWindow->ConnectView()->isVisible());
        // Switched with the mouse, as the operator does.
        QTabBar* bar = tab->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(tab->currentIndex(), 1);
        QVERIFY(!m_pWindow->EventView()->isVisible());
        QVERIFY(m_pWindow->ConnectView()->isVisible());
        QVERIFY(FocusName(*m_pWindow) != QLatin1String("tab strip"));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
        QVERIFY(m_pWindow->EventView()->isVisible());
        QVERIFY(!m_pWindow->ConnectView()->isVisible());
        QVERIFY(FocusName(*m_pWindow) != QLatin1String("tab strip"));
    }

    void layoutFollowsTheClientArea() {
        // The menu bar takes its height from the top of the dialog, so every expected y below is
        // moved down by it, and the window is made that much taller to leave an 800 x 600 area.
        const int menu = m_pDlg->findChild<QMenuBar*>()->height();
        m_pDlg->resize(800, 600 + menu);
        // A margin of 5 on each side: 800 - 2 * 5 = 790 wide. The height of 550 ends at 555, above
        // the buttons that start at 570.
        QCOMPARE(m_pWindow->Tab()->geometry(), QRect(5, 5 + menu, 790, 550));
        // Both lists take the same place, 5 inside the tab's sides and bottom (35 + 515 = 550
        // against 555) and 30 below its top, which leaves room for the strip.
        QCOMPARE(m_pWindow->EventView()->geometry(), QRect(10, 35 + menu, 780, 515));
        QCOMPARE(m_pWindow->ConnectView()->geometry(), QRect(10, 35 + menu, 780, 515));
        QCOMPARE(m_pWindow->RunButton()->text(), QStringLiteral("Run"));
        QCOMPARE(m_pWindow->CloseButton()->text(), QStringLiteral("Close"));
        // The buttons are placed from the right: Close ends at 695 + 100 = 795, level with the
        // tab, and Run ends at 690, a gap of 5. Both end at 595, 5 above the lower edge.
        QCOMPARE(m_pWindow->RunButton()->geometry(), QRect(590, 570 + menu, 100, 25));
        QCOMPARE(m_pWindow->CloseButton()->geometry(), QRect(695, 570 + menu, 100, 25));
    }

    void escapeHidesToTrayAndDoubleClickRestores() {
        // Forced on so that the result does not depend on whether the desktop running the test has
        // a notification area.
        CTrayIcon::SetAvailableOverride(true);
        m_pWindow->EventView()->setFocus();
        // The key is sent to the list, not the dialog, so this also checks that the list lets
        // Escape through.
        QTest::keyClick(m_pWindow->EventView(), Qt::Key_Escape);
        QVERIFY(!m_pDlg->isVisible());
        QVERIFY(m_pWindow->TrayIcon()->isVisible());

        // "Tray Icon" while hidden changes nothing.
        FindAction(m_pDlg, "Tray Icon")->trigger();
        QVERIFY(!m_pDlg->isVisible());
        QVERIFY(m_pWindow->TrayIcon()->isVisible());

        // Qt Test cannot click an icon in the desktop's notification area, so the signal is
        // emitted in its place.
        emit m_pWindow->TrayIcon()->doubleClicked();
        QVERIFY(m_pDlg->isVisible());
        QVERIFY(!m_pWindow->TrayIcon()->isVisible());
    }

    void withoutNotificationAreaEscapeMinimises() {
        CTrayIcon::SetAvailableOverride(false);
        QPushButton* run = m_pWindow->RunButton();
        run->setFocus();
        QTest::keyClick(run, Qt::Key_Escape);
        // Qt still counts a minimised window as visible, which tells this case apart from hiding.
        QVERIFY(m_pDlg->isVisible());
        QVERIFY(m_pDlg->isMinimized());
        QVERIFY(!m_pWindow->TrayIcon()->isVisible());
    }

    void enterDoesNothing() {
        m_pWindow->EventView()->setFocus();
        QTest::keyClick(m_pWindow->EventView(), Qt::Key_Return);
        // Key_Return is the main key and Key_Enter the one on the number pad; QDialog treats both
        // as a press of its default button, so both are tried.
        QTest::keyClick(m_pDlg, Qt::Key_Enter);
        QVERIFY(m_pDlg->isVisible());
        // Accepting would make this 1. Rejecting gives 0 as well, so the visibility check above is
        // what rules that out.
        QCOMPARE(m_pDlg->result(), 0);
    }

    void eventsArriveWhileHidden() {
        CTrayIcon::SetAvailableOverride(true);
        m_pDlg->HideToTray();
        QVERIFY(m_pWindow->Send(TestReport{}));
        QVERIFY(m_pWindow->WaitForRows(1));
        QVERIFY(!m_pDlg->isVisible());
    }

    void hiddenWindowKeepsRunningUntilExit() {
        CTrayIcon::SetAvailableOverride(true);
        m_pDlg = nullptr;
        // The fixture's own window goes first, while its folder stays in use: the new receiver
        // reads the same settings file.
        m_pWindow->CloseWindow();
        CReceiver receiver(m_pWindow->Folder().SettingsPath());
        CKalvaroDlg dlg(receiver);
        bool runningWhileHidden = false;
        // DoModal() does not return until the dialog ends, so the steps are queued beforehand and
        // run inside its loop.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.HideToTray();
            // QDialog's own exec() returns as soon as the dialog is hidden. If DoModal() did so
            // too, this timer would never fire inside it and runningWhileHidden would stay false.
            QTimer::singleShot(200, &dlg, [&] {
                runningWhileHidden = !dlg.isVisible();
                FindAction(&dlg, "Exit")->trigger();
            });
        });
        QCOMPARE(dlg.DoModal(), 0);
        QVERIFY(runningWhileHidden);
        QVERIFY(!dlg.isVisible());
    }

    void settingKeepsTheListeningPort() {
        CTrayIcon::SetAvailableOverride(true);
        m_pDlg->HideToTray();
        const quint16 before = m_pWindow->Receiver().ListeningPort();
        bool sawDialog = false;
        // Queued before the command is triggered, because the setup dialog is modal and has to be
        // filled in and closed from within its own loop. If no such dialog is up, the loops run
        // over empty lists and sawDialog stays false.
        QTimer::singleShot(0, this, [&sawDialog] {
            auto* setup = qobject_cast<CAppSetupDlg*>(QApplication::activeModalWidget());
            sawDialog = setup != nullptr;
            for (QLineEdit* edit : setup ? setup->findChildren<QLineEdit*>() : QList<QLineEdit*>())
                if (!edit->isReadOnly())
                    edit->setText("9999"); // the port box
            for (QPushButton* b :
                 setup ? setup->findChildren<QPushButton*>() : QList<QPushButton*>())
                if (b->text() == "OK")
                    b->click();
        });
        FindAction(m_pDlg, "Setting")->trigger();
        QVERIFY(sawDialog);
        // Saved to the window's settings file, taking effect at the next start only.
        QVERIFY(m_pWindow->Folder().ReadSetupIni().contains("port=9999"));
        QCOMPARE(m_pWindow->Receiver().ListeningPort(), before);
    }

    void menusHoldTheCommands() {
        QMenuBar* bar = m_pDlg->findChild<QMenuBar*>();
        const QList<QAction*> menus = bar->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("File(&F)"));
        QCOMPARE(menus[1]->text(), QStringLiteral("About(&A)"));
        QStringList file;
        // Separators are written as "-", so the comparison covers the order and grouping of the
        // commands as well as their names.
        for (QAction* a : menus[0]->menu()->actions())
            file << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(file,
                 (QStringList{"Tray Icon", "Setting", "Dismiss Popups", "Acknowledge All",
                              "Acknowledge Journal Loss", "Acknowledge Silent DVRs", "-", "Exit"}));
        QCOMPARE(menus[1]->menu()->actions().first()->text(), QStringLiteral("About Kalvaro"));
    }

    void dismissPopupsEndsEveryPopup() {
        QVERIFY(m_pWindow->Send(TestReport{}.Bytes() + TestReport{}.Bytes()));
        QTRY_COMPARE(m_pWindow->Popups()->LiveCount(), 2);
        FindAction(m_pDlg, "Dismiss Popups")->trigger();
        // Popups may need time to leave the screen, so the count is awaited and not expected to be
        // 0 at once.
        QTRY_COMPARE_WITH_TIMEOUT(m_pWindow->Popups()->LiveCount(), 0, 10000);
        QCOMPARE(m_pWindow->Model()->rowCount(), 2); // the rows stay
    }

    // Each event's popup carries its severity's stripe: HDD full critical, motion alarm, power
    // on none.
    void popupsCarryTheSeverityOfTheirEvent() {
        TestReport info, alarm, critical;
        alarm.code = 0x07030002;
        critical.code = 0x07040004;
        QVERIFY(m_pWindow->Send(info.Bytes() + alarm.Bytes() + critical.Bytes()));
        QTRY_COMPARE(m_pWindow->Popups()->LiveCount(), 3);
        // Keyed by event number, so the order in which the popups are listed does not matter: 1 is
        // the default report, 2 the alarm, 3 the critical one.
        std::map<quint64, QColor> stripes;
        for (CPopupMsgWnd* popup : m_pWindow->Popups()->LivePopups())
            stripes[popup->Seq()] = popup->StripeColor();
        // This has to come before the lookups: operator[] on a missing key adds an invalid colour,
        // and the check that event 1 has no stripe would pass with no popup at all.
        QCOMPARE(stripes.size(), std::size_t(3));
        QVERIFY(!stripes[1].isValid());
        QCOMPARE(stripes[2], SeverityStripeColor(Severity::Alarm));
        QCOMPARE(stripes[3], SeverityStripeColor(Severity::Critical));
        QVERIFY(stripes[2].isValid() && stripes[3].isValid() && stripes[2] != stripes[3]);
    }

    // Another program holds the journal's file: events wait in memory (20 here), the oldest
    // beyond that are lost. The loss stays in the note line until the operator clicks it, and
    // an exit that would lose what waits asks first.
    void unwritableEventsAreAskedForAndTheirLossStaysUntilAcknowledged() {
        m_pDlg = nullptr;
        // The window from init() is destroyed before its replacement is built, so the two never
        // run side by side.
        m_pWindow.reset();
        m_pWindow = std::make_unique<MainWindowFixture>(
            QStringLiteral("autorun=0\njournal_memory=20\nnotify=none\n"));
        QVERIFY(m_pWindow->Started());
        m_pDlg = &m_pWindow->Dlg();
        const QByteArray path = QFile::encodeName(
            QDir(m_pWindow->Folder().Path()).filePath(QStringLiteral("kalvaro.db")));
        // The journal's file may appear a little after the window has started, and the open below
        // does not create it.
        QTRY_VERIFY(QFile::exists(QString::fromLocal8Bit(path)));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(path.constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        // Closing the connection also rolls back an open transaction, so a check that fails
        // halfway still frees the file before cleanup() takes down the window.
        const auto closeOther = qScopeGuard([&] { sqlite3_close_v2(other); });
        // Lets BEGIN wait up to 2 seconds if the journal is using the file at that moment.
        sqlite3_busy_timeout(other, 2000);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

        QByteArray reports;
        // 30 events against room for 20 lose the oldest 10, which are the numbers 1 to 10 the note
        // has to give.
        for (int i = 0; i < 30; ++i)
            reports += TestReport{}.Bytes();
        QVERIFY(m_pWindow->Send(reports));
        QVERIFY(m_pWindow->WaitForRows(30));
        CReceiver& receiver = m_pWindow->Receiver();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.UnacknowledgedJournalLoss(), 10, 10000);
        QCOMPARE(receiver.UnwrittenCount(), 20u);
        auto* note = m_pDlg->findChild<QLabel*>(QStringLiteral("noteLine"));
        QTRY_VERIFY(note->text().contains(
            QLatin1String("10 events (No. 1 to 10) were never written to the journal")));
        QVERIFY(FindAction(m_pDlg, "Acknowledge Journal Loss")->isEnabled());
        // Once the oldest waits more than a second, the note says how far behind the journal is.
        QTRY_VERIFY_WITH_TIMEOUT(note->text().contains(QRegularExpression(QStringLiteral(
                                     "The journal is \\d+ s behind: 20 events wait"))),
                                 10000);

        // Exit asks; No keeps the program running.
        CMessageBox::TakeRecorded();
        CMessageBox::SetAnswer(false);
        // The answer is static, so it is put back to Yes even if a check below leaves the test
        // early.
        const auto answerYes = qScopeGuard([] { CMessageBox::SetAnswer(true); });
        // Exit and the Close button are both tried and both must ask, which makes the two
        // questions counted below.
        FindAction(m_pDlg, "Exit")->trigger();
        m_pWindow->CloseButton()->click();
        const QStringList asked = CMessageBox::TakeRecorded();
        QCOMPARE(asked.size(), 2);
        QVERIFY2(asked[0].startsWith(QLatin1String("20 events are not yet written to the journal")),
                 qPrintable(asked[0]));
        // One question for one exit, the open alarms in it.
        QVERIFY2(asked[0].endsWith(QLatin1String("30 alarms are not acknowledged. Exit anyway?")),
                 qPrintable(asked[0]));
        QVERIFY(m_pDlg->isVisible());

        // A click on the note acknowledges the loss; the rest of the note stays.
        QTest::mouseClick(note, Qt::LeftButton);
        // The click is handled before mouseClick() returns, so the count is compared without
        // waiting.
        QCOMPARE(receiver.UnacknowledgedJournalLoss(), 0);
        QVERIFY(!note->text().contains(QLatin1String("never written")));
        // The other connection still holds the file, so only the part about lost events may go.
        QVERIFY2(note->text().contains(QLatin1String("locked")), qPrintable(note->text()));
        QVERIFY(!FindAction(m_pDlg, "Acknowledge Journal Loss")->isEnabled());

        // The file free again: what waited is written, and Exit asks of the open alarms only.
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // COMMIT released the file, and the 20 waiting events must now drain without any action by
        // the operator.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.UnwrittenCount(), 0u, 10000);
        QTRY_VERIFY(!note->text().contains(QLatin1String("journal")));
        CMessageBox::SetAnswer(true);
        FindAction(m_pDlg, "Exit")->trigger();
        // Exactly one question, since the earlier ones were already taken out. Acknowledging the
        // journal loss has not touched the 30 alarms themselves.
        QCOMPARE(CMessageBox::TakeRecorded(),
                 QStringList{QStringLiteral("30 alarms are not acknowledged. Exit anyway?")});
        QVERIFY(!m_pDlg->isVisible());
    }

    void closeButtonEndsTheDialog() {
        m_pDlg = nullptr;
        m_pWindow->CloseWindow();
        CReceiver receiver(m_pWindow->Folder().SettingsPath());
        CKalvaroDlg dlg(receiver);
        // The click waits in the queue until DoModal() runs its loop; clicked earlier, the button
        // would act on a dialog not yet running.
        QTimer::singleShot(0, &dlg, [&dlg] {
            dlg.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        });
        QCOMPARE(dlg.DoModal(), int(QDialog::Rejected));
    }

private:
    std::unique_ptr<MainWindowFixture> m_pWindow;
    // Borrowed from m_pWindow and null whenever that window is gone; a test that replaces the
    // window has to set it again.
    CKalvaroDlg* m_pDlg = nullptr;
};

// Supplies main() with a QApplication and runs the private slots as tests, feeding each the rows
// of its "_data" slot. The moc output is included below because the Q_OBJECT class is declared in
// a .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
