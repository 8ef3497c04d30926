// DVR names as an operator gives them: edited in place in the connection list (F2 or a double
// click), shown in the event list and under the popup's text, kept in the journal's file and
// there again after a restart.
#include "MainWindowFixture.h"

#include "app/MessageBox.h"
#include "journal/Journal.h"
#include "journal/JournalRef.h"
#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

#include <sqlite3.h>

namespace {

constexpr quint32 kLoopback = 0x7F000001; // 127.0.0.1, where the fixture's DVRs connect from

// The name the journal's file holds for a peer; "-" when it holds none.
QByteArray NameInFile(const QString& folder, quint32 peer) {
    sqlite3* db = nullptr;
    QByteArray name = "-";
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("kalvaro.db")));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        const QByteArray sql =
            "SELECT name FROM dvr_names WHERE peer = " + QByteArray::number(peer);
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close_v2(db);
    return name;
}

QString NameCell(QAbstractItemModel* model, int row, int column) {
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

// The editor of a name, once the list has opened it.
QLineEdit* Editor(QTableView* list) {
    return list->viewport()->findChild<QLineEdit*>();
}

// Popups are windows of their own, and the test platform makes each one active as it comes
// up: they go, and the main window becomes the active one, as the operator's click on it does.
bool ActivateWithoutPopups(CKalvaroDlg* dlg) {
    auto* popups = dlg->findChild<CPopupManager*>();
    popups->DismissAll();
    if (!QTest::qWaitFor([popups] { return popups->LiveCount() == 0; }, 10000))
        return false;
    dlg->activateWindow();
    return QTest::qWaitForWindowActive(dlg);
}

// A press and release, then the second press as the window system reports it: a double click.
void DoubleClick(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &second);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace

class TestDvrNames : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void namedInPlaceShownEverywhereAndKeptAcrossARestart() {
        auto w = std::make_unique<MainWindowFixture>();
        QVERIFY(w->Started());
        CKalvaroDlg* dlg = &w->Dlg();
        QVERIFY(w->Send(TestReport{}));
        QVERIFY(w->WaitForRows(1));
        QCOMPARE(w->Cell(0, kColDvrName), QString()); // no name yet: nothing shows

        w->Tab()->setCurrentIndex(1);
        QTableView* list = w->ConnectView();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->headerData(kConnColName, Qt::Horizontal).toString(),
                 QStringLiteral("Name"));
        QVERIFY(ActivateWithoutPopups(dlg));
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, kConnColAddress));
        QTest::keyClick(list, Qt::Key_F2);
        QTRY_VERIFY(Editor(list));
        QTest::keyClicks(Editor(list), QStringLiteral("  Gate North "));
        QTest::keyClick(Editor(list), Qt::Key_Return);
        QTRY_VERIFY(!Editor(list));
        QVERIFY(dlg->isVisible());

        const QString name = QStringLiteral("Gate North");
        QCOMPARE(NameCell(list->model(), 0, kConnColName), name);
        QCOMPARE(w->Receiver().DvrName(kLoopback), name);
        QCOMPARE(w->Cell(0, kColDvrName), name); // the rows already there follow

        // A new event of the named DVR has the name under its popup's text; another DVR's has
        // none, and its row shows nothing.
        QVERIFY(w->Send(TestReport{}));
        QVERIFY(w->WaitForRows(2));
        QCOMPARE(w->Cell(1, kColDvrName), name);
        const auto popupOf = [&w](quint64 seq) -> CPopupMsgWnd* {
            for (CPopupMsgWnd* popup : w->Popups()->LivePopups())
                if (popup->Seq() == seq)
                    return popup;
            return nullptr;
        };
        QTRY_VERIFY(popupOf(2));
        QCOMPARE(popupOf(2)->NameLine(), name);
        QCOMPARE(popupOf(2)->Text(),
                 QStringLiteral("DVR(192.168.0.10) in the Event(Power On) occurred."));
        auto other = std::make_unique<QTcpSocket>();
        QVERIFY(other->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        other->connectToHost(QHostAddress::LocalHost, w->Port());
        QVERIFY(other->waitForConnected(5000));
        QVERIFY(MainWindowFixture::Send(*other, TestReport{}.Bytes()));
        QVERIFY(w->WaitForRows(3));
        QCOMPARE(w->Cell(2, kColDvrName), QString());
        QTRY_VERIFY(popupOf(3));
        QCOMPARE(popupOf(3)->NameLine(), QString());

        // In the journal's file, where History and the export read it.
        QVERIFY(w->Receiver().Journal()->WaitWritten(5000));
        QCOMPARE(NameInFile(w->Folder().Path(), kLoopback), name.toUtf8());
        other.reset();

        // Event No. 1 of this run and No. 1 of the next have references of their own.
        const QString firstRef = w->Receiver().EventRef(1);
        QCOMPARE(firstRef, QString::fromStdString(JournalRef(w->Receiver().Journal()->RunId(), 1)));

        // A new run on the same folder knows the name before anything is edited.
        const QString folder = w->Folder().Path();
        w->CloseWindow();
        auto receiver = std::make_unique<CReceiver>(w->Folder().SettingsPath());
        auto again = std::make_unique<CKalvaroDlg>(*receiver);
        QVERIFY(again->OnInitDialog());
        again->show();
        QTRY_COMPARE(receiver->DvrName(kLoopback), name);
        QVERIFY(!receiver->EventRef(1).isEmpty());
        QVERIFY(receiver->EventRef(1) != firstRef);
        auto dvr = std::make_unique<QTcpSocket>();
        dvr->connectToHost(QHostAddress::LocalHost, receiver->ListeningPort());
        QVERIFY(dvr->waitForConnected(5000));
        QVERIFY(MainWindowFixture::Send(*dvr, TestReport{}.Bytes()));
        auto* events = again->findChild<QTableView*>(QStringLiteral("eventList"))->model();
        QTRY_COMPARE(events->rowCount(), 1);
        QCOMPARE(NameCell(events, 0, kColDvrName), name);
        QTableView* connections = again->findChild<QTableView*>(QStringLiteral("connectList"));
        QTRY_COMPARE(connections->model()->rowCount(), 1);
        QCOMPARE(NameCell(connections->model(), 0, kConnColName), name);

        // A double click anywhere on the row edits the name; Escape leaves it as it was (and
        // the window where it is), an emptied name takes it away, in the file too.
        again->findChild<CSteadyTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(1);
        QVERIFY(ActivateWithoutPopups(again.get()));
        const QPoint cell =
            connections->visualRect(connections->model()->index(0, kConnColPort)).center();
        DoubleClick(connections->viewport(), cell);
        QTRY_VERIFY(Editor(connections));
        QCOMPARE(Editor(connections)->text(), name);
        QTest::keyClicks(Editor(connections), QStringLiteral("Oops"));
        QTest::keyClick(Editor(connections), Qt::Key_Escape);
        QTRY_VERIFY(!Editor(connections));
        QVERIFY(again->isVisible());
        QCOMPARE(receiver->DvrName(kLoopback), name);

        DoubleClick(connections->viewport(), cell);
        QTRY_VERIFY(Editor(connections));
        Editor(connections)->selectAll();
        QTest::keyClick(Editor(connections), Qt::Key_Delete);
        QTest::keyClick(Editor(connections), Qt::Key_Return);
        QTRY_VERIFY(!Editor(connections));
        QCOMPARE(NameCell(connections->model(), 0, kConnColName), QString());
        QCOMPARE(NameCell(events, 0, kColDvrName), QString());
        QVERIFY(receiver->Journal()->WaitWritten(5000));
        QCOMPARE(NameInFile(folder, kLoopback), QByteArray("-"));
        dvr.reset();
        again.reset();
        receiver.reset();
    }
};

QTEST_MAIN(TestDvrNames)
#include "tst_dvr_names.moc"
