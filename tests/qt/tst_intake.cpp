// The main window receiving real reports over TCP on 127.0.0.1.
#include "TestSupport.h"

#include "app/KalvaroApp.h"
#include "res/Resources.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

const QString kServerFailure =
    QStringLiteral("Kalvaro can not run from the Server. Please try again.");

std::unique_ptr<QTcpSocket> Connect(quint16 port) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    if (!s->waitForConnected(5000))
        return nullptr;
    return s;
}

void Send(QTcpSocket& s, const QByteArray& bytes) {
    s.write(bytes);
    s.waitForBytesWritten(5000);
}

} // namespace

class TestIntake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void init() {
        CMessageBox::TakeRecorded();
        m_port = FreePort();
        m_dir = std::make_unique<ScratchSettingsDir>(
            QStringLiteral("[App Setup]\nport=%1\nautorun=0\n").arg(m_port).toUtf8());
        m_dlg = std::make_unique<CKalvaroDlg>();
        m_eventTester = std::make_unique<QAbstractItemModelTester>(
            m_dlg.get()->EventModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup() {
        m_eventTester.reset();
        m_dlg.reset();
        m_dir.reset();
    }

    void reportsBecomeNumberedRows() {
        QVERIFY(m_dlg->OnInitDialog());
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Kalvaro - Port:%1").arg(m_port));
        QAbstractItemModelTester connTester(m_dlg->ConnectModel(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto dvr = Connect(m_port);
        QVERIFY(dvr);
        TestReport first;
        TestReport second;
        second.code = 0x07030002; // Motion Event
        second.userName = "operator";
        second.password = "s3cret";
        second.address[3] = 11;
        second.port = 9000;
        TestReport magicOnly; // QARN and zeros, no record
        magicOnly = TestReport{};
        magicOnly.recordLength = 0;
        magicOnly.userName.clear();
        magicOnly.password.clear();
        std::fill(std::begin(magicOnly.address), std::end(magicOnly.address), 0);
        magicOnly.port = 0;
        TestReport badMagic;
        badMagic.magic = "qarn";
        // Two reports in one write, then a dropped one, then one byte by byte.
        Send(*dvr, first.Bytes() + second.Bytes());
        Send(*dvr, badMagic.Bytes().left(100));
        const QByteArray third = magicOnly.Bytes();
        for (char c : third) {
            dvr->write(&c, 1);
            dvr->flush();
        }
        dvr->waitForBytesWritten(5000);

        CEventListModel* model = m_dlg->EventModel();
        QTRY_COMPARE(model->rowCount(), 3);
        auto cell = [model](int row, int col) {
            return model->data(model->index(row, col), Qt::DisplayRole).toString();
        };
        QCOMPARE(cell(0, kColNo), QStringLiteral("1"));
        QCOMPARE(cell(0, kColEventName), QStringLiteral("Power On"));
        QCOMPARE(cell(0, kColAddress), QStringLiteral("192.168.0.10"));
        QCOMPARE(cell(0, kColPort), QStringLiteral("8080"));
        QCOMPARE(cell(0, kColUserName), QStringLiteral("admin"));
        QCOMPARE(cell(1, kColNo), QStringLiteral("2"));
        QCOMPARE(cell(1, kColEventName), QStringLiteral("Motion Event"));
        QCOMPARE(cell(1, kColAddress), QStringLiteral("192.168.0.11"));
        QCOMPARE(cell(1, kColUserName), QStringLiteral("operator"));
        QCOMPARE(cell(2, kColNo), QStringLiteral("3"));
        QCOMPARE(cell(2, kColAddress), QStringLiteral("0.0.0.0"));
        QCOMPARE(cell(2, kColPort), QStringLiteral("0"));
        QCOMPARE(cell(2, kColEventName), QString());
        QCOMPARE(cell(2, kColDvrModel), QString());

        // The password is held for the launch but never shown or read out.
        QCOMPARE(cell(1, kColPassword), QString());
        QCOMPARE(
            model->data(model->index(1, kColPassword), CEventListModel::kSecretRole).toString(),
            QStringLiteral("s3cret"));
        QVERIFY(m_dlg->EventView()->isColumnHidden(kColPassword));

        // The newest row carries the mark and nothing is selected.
        QCOMPARE(m_dlg->EventView()->currentIndex().row(), 2);
        QVERIFY(m_dlg->EventView()->selectionModel()->selectedRows().isEmpty());
        QVERIFY(CMessageBox::TakeRecorded().isEmpty());
    }

    void floodsAreReadCompletelyAndInOrder() {
        // More than one turn's reading from each of two DVRs at once.
        QVERIFY(m_dlg->OnInitDialog());
        constexpr int kPerDvr = 6000;
        auto a = Connect(m_port);
        auto b = Connect(m_port);
        QVERIFY(a && b);
        for (QTcpSocket* s : {a.get(), b.get()}) {
            QByteArray flood;
            for (int i = 0; i < kPerDvr; ++i) {
                TestReport r;
                r.code = 0x07030002; // information "%d CH" of param1 + 1
                r.param1 = static_cast<std::uint32_t>(i);
                r.address[3] = s == a.get() ? 1 : 2;
                flood += r.Bytes();
            }
            s->write(flood);
        }
        a->waitForBytesWritten(5000);
        b->waitForBytesWritten(5000);
        CEventListModel* model = m_dlg->EventModel();
        QTRY_COMPARE_WITH_TIMEOUT(model->StoredRowCount(), 2 * kPerDvr, 20000);
        int next[2] = {1, 1};
        for (int row = 0; row < model->StoredRowCount(); ++row) {
            const int dvr = model->CellText(row, kColAddress).endsWith(".1") ? 0 : 1;
            QCOMPARE(model->CellText(row, kColInformation),
                     QStringLiteral("%1 CH").arg(next[dvr]++));
        }
        QCOMPARE(next[0], kPerDvr + 1);
        QCOMPARE(next[1], kPerDvr + 1);
    }

    void markFollowsNewestRowWhileUserSelectsAnother() {
        QVERIFY(m_dlg->OnInitDialog());
        auto dvr = Connect(m_port);
        QVERIFY(dvr);
        Send(*dvr, TestReport{}.Bytes() + TestReport{}.Bytes());
        QTRY_COMPARE(m_dlg->EventModel()->rowCount(), 2);
        QTableView* view = m_dlg->EventView();
        view->selectionModel()->select(m_dlg->EventModel()->index(0, 0),
                                       QItemSelectionModel::ClearAndSelect |
                                           QItemSelectionModel::Rows);
        Send(*dvr, TestReport{}.Bytes());
        QTRY_COMPARE(m_dlg->EventModel()->rowCount(), 3);
        QCOMPARE(view->currentIndex().row(), 2);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(view->selectionModel()->selectedRows().first().row(), 0);
    }

    void connectionsCountedPerAddressAndReleased() {
        QVERIFY(m_dlg->OnInitDialog());
        CConnectListModel* conn = m_dlg->ConnectModel();
        auto a = Connect(m_port);
        QVERIFY(a);
        QTRY_COMPARE(conn->rowCount(), 1);
        auto text = [conn](int row, int col) {
            return conn->data(conn->index(row, col), Qt::DisplayRole).toString();
        };
        QCOMPARE(text(0, kConnColNo), QStringLiteral("1"));
        QCOMPARE(text(0, kConnColAddress), QStringLiteral("127.0.0.1"));
        QCOMPARE(text(0, kConnColPort), QString::number(a->localPort()));
        QCOMPARE(text(0, kConnColCount), QStringLiteral("1"));
        const QString firstPort = text(0, kConnColPort);

        // Closing leaves the row; the socket is released on this side.
        QTRY_COMPARE(m_dlg->OpenConnectionCount(), 1);
        a->disconnectFromHost();
        QTRY_COMPARE(m_dlg->OpenConnectionCount(), 0);
        QCOMPARE(conn->rowCount(), 1);

        auto b = Connect(m_port);
        QVERIFY(b);
        QTRY_COMPARE(text(0, kConnColCount), QStringLiteral("2"));
        QCOMPARE(text(0, kConnColPort), firstPort);
        QCOMPARE(conn->rowCount(), 1);
    }

    void connectionAddressesMatchExactly() {
        CConnectListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.CountAccept(QStringLiteral("10.0.0.12"), 1000), 0);
        QCOMPARE(model.CountAccept(QStringLiteral("10.0.0.1"), 1001), 1);
        QCOMPARE(model.CountAccept(QStringLiteral("10.0.0.123"), 1002), 2);
        QCOMPARE(model.CountAccept(QStringLiteral("10.0.0.1"), 1003), 1);
        QCOMPARE(model.data(model.index(1, kConnColCount), Qt::DisplayRole).toString(),
                 QStringLiteral("2"));
        QCOMPARE(model.data(model.index(1, kConnColPort), Qt::DisplayRole).toString(),
                 QStringLiteral("1001"));
        QCOMPARE(model.data(model.index(2, kConnColNo), Qt::DisplayRole).toString(),
                 QStringLiteral("3"));
    }

    void partialReportAtCloseAndAfterTimeout() {
        QVERIFY(m_dlg->OnInitDialog());
        TestReport r;
        auto a = Connect(m_port);
        QVERIFY(a);
        Send(*a, r.Bytes().left(60)); // up to part of the password
        a->disconnectFromHost();
        QTRY_COMPARE(m_dlg->EventModel()->rowCount(), 1);
        CEventListModel* model = m_dlg->EventModel();
        QCOMPARE(model->CellText(0, kColUserName), QStringLiteral("admin"));
        QCOMPARE(model->CellText(0, kColPassword), QStringLiteral("1234"));
        QCOMPARE(model->CellText(0, kColEventName), QString()); // no record

        // A report whose rest never comes is handled after a second; the
        // connection then goes on with a fresh report.
        auto b = Connect(m_port);
        QVERIFY(b);
        Send(*b, r.Bytes().left(102));
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 2, 5000);
        QCOMPARE(model->CellText(1, kColEventName), QString()); // code bytes incomplete
        Send(*b, r.Bytes());
        QTRY_COMPARE(model->rowCount(), 3);
        QCOMPARE(model->CellText(2, kColEventName), QStringLiteral("Power On"));
    }

    void tabsSwitchLists() {
        QVERIFY(m_dlg->OnInitDialog());
        m_dlg->show();
        QTabWidget* tab = m_dlg->Tab();
        QCOMPARE(tab->tabText(0), QStringLiteral("DVR Event List"));
        QCOMPARE(tab->tabText(1), QStringLiteral("DVR Connect List"));
        QVERIFY(m_dlg->EventView()->isVisible());
        QVERIFY(!m_dlg->ConnectView()->isVisible());
        tab->setCurrentIndex(1);
        QVERIFY(!m_dlg->EventView()->isVisible());
        QVERIFY(m_dlg->ConnectView()->isVisible());
        tab->setCurrentIndex(0);
        QVERIFY(m_dlg->EventView()->isVisible());
        QVERIFY(!m_dlg->ConnectView()->isVisible());
        const QStringList titles = {"No.",  "Event Name", "Time",     "Information", "IP Address",
                                    "Port", "User Name",  "Password", "DVR Model"};
        for (int c = 0; c < titles.size(); ++c)
            QCOMPARE(m_dlg->EventModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                     titles[c]);
    }

    void badPortFailsStart_data() {
        QTest::addColumn<QString>("portLine");
        QTest::newRow("zero") << "port=0";
        QTest::newRow("text") << "port=abc";
        QTest::newRow("empty") << "port=";
        QTest::newRow("missing") << "";
        QTest::newRow("above range") << "port=65536";
        QTest::newRow("minus one") << "port=-1";
        QTest::newRow("seventy thousand") << "port=70000";
    }
    void badPortFailsStart() {
        QFETCH(QString, portLine);
        m_dir->WriteSetupIni(("[App Setup]\n" + portLine + "\n").toUtf8());
        CKalvaroDlg dlg;
        QVERIFY(!dlg.OnInitDialog());
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList{kServerFailure});
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvaro"));
    }

    void takenPortEndsTheProgramWithTheMessage() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, m_port));
        // The whole start-up: the main window's run ends at once, with failure.
        QCOMPARE(CKalvaroApp::InitInstance(), 1);
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList{kServerFailure});
    }

private:
    quint16 m_port = 0;
    std::unique_ptr<ScratchSettingsDir> m_dir;
    std::unique_ptr<CKalvaroDlg> m_dlg;
    std::unique_ptr<QAbstractItemModelTester> m_eventTester;
};

QTEST_MAIN(TestIntake)
#include "tst_intake.moc"
