// The program's icon as compiled in, the About box, and the tray icon's
// wrapper.
#include "res/Resources.h"
#include "ui/AboutDlg.h"
#include "ui/TrayIcon.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

// Qt Test runs each private slot as a test of its own. The tests build their dialog or tray object
// on the stack, so they share only the resources that initTestCase sets up before the first of
// them. They reach inside those objects with findChild, by object name or by type, so a renamed
// child fails here. aboutBoxEnds runs once for each row that aboutBoxEnds_data supplies.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitKalvaroResources(); }

    // The icon comes from the compiled-in resources in all three sizes.
    void iconHasAllSizes() {
        const QIcon icon = KalvaroIcon();
        for (const int size : {16, 32, 48}) {
            QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                     qPrintable(QString::number(size)));
            const QImage image = icon.pixmap(size, size).toImage();
            // QIcon may return a pixmap smaller than asked for, so the size is checked on the
            // image too.
            QCOMPARE(image.size(), QSize(size, size));
            // Drawn, not blank: the centre is opaque.
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
    }

    void aboutBoxContent() {
        CAboutDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvaro 정보"));

        QStringList texts;
        for (const QLabel* label : dlg.findChildren<QLabel*>()) {
            // The icon is a QLabel as well, but one that holds a pixmap has no text; skipping it
            // leaves the two lines counted below.
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
        // A failed QCOMPARE leaves the function, so at(0) and at(1) below stay in range.
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts.at(0), QStringLiteral("Kalvaro"));
        // The second line names the build's version.
        QVERIFY2(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+"))
                     .match(texts.at(1))
                     .hasMatch(),
                 qPrintable(texts.at(1)));

        const auto* icon = dlg.findChild<QLabel*>(QStringLiteral("icon"));
        QVERIFY(icon != nullptr);
        QVERIFY(!icon->pixmap().isNull());
        QVERIFY(dlg.rect().contains(icon->geometry()));

        auto* ok = dlg.findChild<QPushButton*>(QStringLiteral("IDOK"));
        QVERIFY(ok != nullptr);
        QCOMPARE(ok->text(), QStringLiteral("확인"));
        QVERIFY(ok->isDefault());
        QVERIFY(dlg.rect().contains(ok->geometry()));
    }

    void aboutBoxEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        // The column is declared int, so the enum values are cast to match it and
        // QDialog::result().
        QTest::newRow("확인") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
        QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
        QTest::newRow("close box") << "close" << int(QDialog::Rejected);
    }

    void aboutBoxEnds() {
        QFETCH(QString, how);
        QFETCH(int, result);
        CAboutDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        if (how == QLatin1String("ok")) {
            QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")), Qt::LeftButton);
        } else if (how == QLatin1String("enter")) {
            // The key goes to the dialog itself, which passes Return on to its default button.
            QTest::keyClick(&dlg, Qt::Key_Return);
        } else if (how == QLatin1String("esc")) {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        } else {
            dlg.close();
        }
        // Rejected is 0, also the result of a dialog that has not ended, so for Esc and the close
        // box this check proves the end.
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), result);
    }

    void trayIconTipIconAndMenu() {
        // Declared before the tray so that it outlives it: QSystemTrayIcon does not own its
        // context menu.
        QMenu menu;
        menu.addAction(QStringLiteral("Exit"));
        CTrayIcon tray(&menu);
        auto* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon != nullptr);
        QCOMPARE(icon->toolTip(), QStringLiteral("Kalvaro"));
        QVERIFY(!icon->icon().pixmap(16, 16).isNull());
        QCOMPARE(icon->contextMenu(), &menu);

        QVERIFY(!tray.isVisible());
        tray.show();
        tray.show(); // a second show keeps the one icon
        QVERIFY(tray.isVisible());
        tray.hide();
        QVERIFY(!tray.isVisible());
    }

    // Only a double click asks for the window back.
    void trayIconDoubleClick() {
        CTrayIcon tray;
        QSignalSpy doubleClicks(&tray, &CTrayIcon::doubleClicked);
        auto* icon = tray.findChild<QSystemTrayIcon*>();
        QVERIFY(icon != nullptr);
        for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context,
                                  QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
            // Emitting the signal stands in for the desktop. The counts are read without waiting,
            // so the wrapper has to forward it synchronously.
            emit icon->activated(reason);
        }
        QCOMPARE(doubleClicks.count(), 0);
        emit icon->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(doubleClicks.count(), 1);
    }
};

// Supplies main() with the QApplication that widgets and pixmaps need.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
