// The main window as the operator uses it: keys, layout, tray, menu commands.
#include "TestSupport.h"

#include "app/AppSetupDlg.h"
#include "res/Resources.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"
#include "ui/MessageBox.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QAction* FindAction(QWidget* window, const QString& text) {
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void init() {
        m_port = FreePort();
        m_dir = std::make_unique<ScratchSettingsDir>(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(m_port).toUtf8());
        m_dlg = std::make_unique<CKalvaroDlg>();
        QVERIFY(m_dlg->OnInitDialog());
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }

    void cleanup() {
        m_dlg.reset();
        m_dir.reset();
        CTrayIcon::SetAvailableOverride(std::nullopt);
    }

    void layoutFollowsTheClientArea() {
        const int menu = m_dlg->findChild<QMenuBar*>()->height();
        m_dlg->resize(800, 600 + menu);
        QCOMPARE(m_dlg->Tab()->geometry(), QRect(5, 5 + menu, 790, 550));
        QCOMPARE(m_dlg->EventView()->geometry(), QRect(10, 35 + menu, 780, 515));
        QCOMPARE(m_dlg->ConnectView()->geometry(), QRect(10, 35 + menu, 780, 515));
        QPushButton* run = nullptr;
        QPushButton* close = nullptr;
        for (QPushButton* b : m_dlg->findChildren<QPushButton*>()) {
            if (b->text() == "Run")
                run = b;
            if (b->text() == "Close")
                close = b;
        }
        QVERIFY(run && close);
        QCOMPARE(run->geometry(), QRect(590, 570 + menu, 100, 25));
        QCOMPARE(close->geometry(), QRect(695, 570 + menu, 100, 25));
    }

    void escapeHidesToTrayAndDoubleClickRestores() {
        CTrayIcon::SetAvailableOverride(true);
        m_dlg->EventView()->setFocus();
        QTest::keyClick(m_dlg->EventView(), Qt::Key_Escape);
        QVERIFY(!m_dlg->isVisible());
        QVERIFY(m_dlg->TrayIcon()->isVisible());

        // "Tray Icon" while hidden changes nothing.
        FindAction(m_dlg.get(), "Tray Icon")->trigger();
        QVERIFY(!m_dlg->isVisible());
        QVERIFY(m_dlg->TrayIcon()->isVisible());

        emit m_dlg->TrayIcon()->doubleClicked();
        QVERIFY(m_dlg->isVisible());
        QVERIFY(!m_dlg->TrayIcon()->isVisible());
    }

    void withoutNotificationAreaEscapeMinimises() {
        CTrayIcon::SetAvailableOverride(false);
        QPushButton* run = m_dlg->findChildren<QPushButton*>().first();
        run->setFocus();
        QTest::keyClick(run, Qt::Key_Escape);
        QVERIFY(m_dlg->isVisible());
        QVERIFY(m_dlg->isMinimized());
        QVERIFY(!m_dlg->TrayIcon()->isVisible());
    }

    void enterDoesNothing() {
        m_dlg->EventView()->setFocus();
        QTest::keyClick(m_dlg->EventView(), Qt::Key_Return);
        QTest::keyClick(m_dlg.get(), Qt::Key_Enter);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), 0);
    }

    void eventsArriveWhileHidden() {
        CTrayIcon::SetAvailableOverride(true);
        m_dlg->HideToTray();
        QTcpSocket dvr;
        dvr.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(dvr.waitForConnected(5000));
        dvr.write(TestReport{}.Bytes());
        QTRY_COMPARE(m_dlg->EventModel()->rowCount(), 1);
        QVERIFY(!m_dlg->isVisible());
    }

    void hiddenWindowKeepsRunningUntilExit() {
        CTrayIcon::SetAvailableOverride(true);
        m_dlg.reset();
        CKalvaroDlg dlg;
        bool runningWhileHidden = false;
        QTimer::singleShot(0, &dlg, [&] {
            dlg.HideToTray();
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
        m_dlg->HideToTray();
        const quint16 before = m_dlg->ListeningPort();
        bool sawDialog = false;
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
        FindAction(m_dlg.get(), "Setting")->trigger();
        QVERIFY(sawDialog);
        // Saved to the one settings file, taking effect at the next start only.
        QVERIFY(m_dir->ReadSetupIni().contains("port=9999"));
        QCOMPARE(m_dlg->ListeningPort(), before);
    }

    void menusHoldTheCommands() {
        QMenuBar* bar = m_dlg->findChild<QMenuBar*>();
        const QList<QAction*> menus = bar->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("File(&F)"));
        QCOMPARE(menus[1]->text(), QStringLiteral("About(&A)"));
        QStringList file;
        for (QAction* a : menus[0]->menu()->actions())
            file << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(file, (QStringList{"Tray Icon", "Setting", "-", "Exit"}));
        QCOMPARE(menus[1]->menu()->actions().first()->text(), QStringLiteral("About Kalvaro"));
    }

    void closeButtonEndsTheDialog() {
        m_dlg.reset();
        CKalvaroDlg dlg;
        QTimer::singleShot(0, &dlg, [&dlg] {
            for (QPushButton* b : dlg.findChildren<QPushButton*>())
                if (b->text() == "Close")
                    b->click();
        });
        QCOMPARE(dlg.DoModal(), int(QDialog::Rejected));
    }

private:
    quint16 m_port = 0;
    std::unique_ptr<ScratchSettingsDir> m_dir;
    std::unique_ptr<CKalvaroDlg> m_dlg;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
