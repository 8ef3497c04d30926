// Reports over TCP make the program start a real monitoring program (a small
// recorder of its arguments): on every event with autorun on, otherwise on a
// popup click or with "Run" for the marked row.
#include "MainWindowFixture.h"
#include "TestSupport.h"

#include "app/MessageBox.h"
#include "popup/PopupManager.h"
#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpSocket>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// The arguments of every recorded start, oldest first.
QList<QStringList> RecordedStarts(const QString& dir) {
    QList<QPair<qint64, QStringList>> starts;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.rec")}, QDir::Files,
                                                        QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = f.readAll();
        QStringList args;
        int pos = all.indexOf("argc ");
        pos = all.indexOf('\n', pos) + 1;
        while (pos < all.size()) {
            const int colon = all.indexOf(':', pos);
            const int length = all.mid(pos, colon - pos).toInt();
            args << QString::fromUtf8(all.mid(colon + 1, length));
            pos = colon + 1 + length + 1;
        }
        starts.append({info.lastModified().toMSecsSinceEpoch(), args});
    }
    QList<QStringList> out;
    for (const auto& s : starts)
        out << s.second;
    return out;
}

} // namespace

class TestMonitoring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
        m_strRecorder = qEnvironmentVariable("KALVARO_TEST_HELPERS") + "/argv_recorder";
        QVERIFY2(QFileInfo(m_strRecorder).isExecutable(), qPrintable(m_strRecorder));
    }

    void init() {
        m_pRecords = std::make_unique<QTemporaryDir>();
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(m_pRecords->path() + "/"));
    }

    void cleanup() { m_pWindow.reset(); }

    void autorunStartsForEveryEvent() {
        StartWindow("1");
        // Two DVRs: autorun starts at most once per DVR within its launch interval.
        TestReport r;
        r.userName = "guest user";
        r.password = "p\"w $(touch pwned)";
        TestReport other;
        other.address[3] = 11;
        QVERIFY(m_pWindow->Send(r.Bytes() + other.Bytes()));
        QTRY_COMPARE(Starts().size(), 2);
        const QStringList expected = {"192.168.0.10", "8080", "guest user", "p\"w $(touch pwned)",
                                      "30"};
        QVERIFY(Starts().contains(expected));
        QVERIFY(Starts().contains(QStringList{"192.168.0.11", "8080", "admin", "1234", "30"}));
        QVERIFY(!QFile::exists(m_pWindow->Folder().Path() + "/pwned"));
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));

        // A click on a popup starts nothing more while autorun is on.
        QTRY_VERIFY(!Popups().empty());
        QSignalSpy clicks(m_pWindow->Popups(), &CPopupManager::clicked);
        QTest::mouseClick(Popups().front(), Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        QTest::qWait(300);
        QCOMPARE(Starts().size(), 2);
    }

    void popupClickStartsWhenAutorunIsOff() {
        StartWindow("0");
        TestReport first, second;
        first.userName = "first";
        second.userName = "second";
        QVERIFY(m_pWindow->Send(first.Bytes() + second.Bytes()));
        QTRY_COMPARE(Popups().size(), std::size_t(2));
        QTest::qWait(200);
        QVERIFY(Starts().isEmpty());

        // Each popup tells of its own event: click the first one.
        CPopupMsgWnd* firstPopup = PopupOf(1);
        QVERIFY(firstPopup);
        QCOMPARE(firstPopup->Text(),
                 QStringLiteral("DVR(192.168.0.10) in the Event(Power On) occurred."));
        QSignalSpy clicks(m_pWindow->Popups(), &CPopupManager::clicked);
        QTest::mouseClick(firstPopup, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.at(0).at(0).value<quint64>(), quint64(1));
        QTRY_COMPARE(Starts().size(), 1);
        QCOMPARE(Starts().first(), (QStringList{"192.168.0.10", "8080", "first", "1234", "30"}));

        // The clicked popup slides out and is gone; the other stays.
        QPointer<CPopupMsgWnd> gone(firstPopup);
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull() || !gone->isVisible(), 10000);
        QTRY_COMPARE(Popups().size(), std::size_t(1));
        QCOMPARE(Popups().front()->Seq(), quint64(2));
        QTest::qWait(200);
        QCOMPARE(Starts().size(), 1);
    }

    // A double click is one click: the program starts once, whether the popup is still
    // sliding in or fully up. It goes through the popup's window as the platform delivers
    // it: press, release, the second press as a double click, release.
    void doubleClickOnPopupStartsOnce_data() {
        QTest::addColumn<bool>("waitUntilUp");
        QTest::newRow("a double click while the popup slides in") << false;
        QTest::newRow("a double click on the popup fully up") << true;
    }
    void doubleClickOnPopupStartsOnce() {
        QFETCH(bool, waitUntilUp);
        StartWindow("0");
        QVERIFY(m_pWindow->Send(TestReport{}));
        QTRY_COMPARE(Popups().size(), std::size_t(1));
        QPointer<CPopupMsgWnd> popup(Popups().front());
        // On screen once it has begun to slide in.
        QTRY_VERIFY(popup->isVisible() && popup->window()->windowHandle());
        QWindow* window = popup->window()->windowHandle();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (waitUntilUp)
            QTRY_COMPARE_WITH_TIMEOUT(popup->Animation().Phase(), PopupPhase::Shown, 10000);
        else
            QCOMPARE(popup->Animation().Phase(), PopupPhase::SlidingIn);
        QSignalSpy clicks(m_pWindow->Popups(), &CPopupManager::clicked);
        QTest::mouseDClick(window, Qt::LeftButton, {},
                           popup->mapTo(popup->window(), popup->rect().center()));
        QCOMPARE(clicks.size(), 1);
        QTRY_COMPARE(Starts().size(), 1);
        QTest::qWait(500);
        QCOMPARE(Starts().size(), 1);
    }

    // "Run" starts for the row with the selection mark (the current row), whatever else
    // is selected.
    void runStartsForTheMarkedRow() {
        StartWindow("0");
        QPushButton* run = m_pWindow->RunButton();
        QTest::mouseClick(run, Qt::LeftButton); // no row yet: nothing
        QTest::qWait(100);
        QVERIFY(Starts().isEmpty());

        for (const char* user : {"one", "two", "three"}) {
            TestReport r;
            r.userName = user;
            QVERIFY(m_pWindow->Send(r));
        }
        QVERIFY(m_pWindow->WaitForRows(3));
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(Starts().size(), 1);
        QCOMPARE(Starts().last().at(2), QStringLiteral("three"));

        // The user clicks the first row: "Run" now starts for it.
        QTableView* view = m_pWindow->EventView();
        auto rowCentre = [&](int row) {
            return view->visualRect(m_pWindow->Model()->index(row, 1)).center();
        };
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowCentre(0));
        QCOMPARE(view->currentIndex().row(), 0);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(Starts().size(), 2);
        QVERIFY(Starts().contains(QStringList{"192.168.0.10", "8080", "one", "1234", "30"}));

        // Ctrl adds the second row to the selection and moves the mark there: one start,
        // for the marked row only.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(1));
        QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(Starts().size(), 3);
        QVERIFY(Starts().contains(QStringList{"192.168.0.10", "8080", "two", "1234", "30"}));
        QTest::qWait(200);
        QCOMPARE(Starts().size(), 3);
    }

private:
    void StartWindow(const char* autorun) {
        m_pWindow = std::make_unique<MainWindowFixture>(
            QStringLiteral("program_path=%1\ntimeout=30\nautorun=%2\n")
                .arg(m_strRecorder, QString::fromLatin1(autorun)));
        QVERIFY(m_pWindow->Started());
        QVERIFY(QTest::qWaitForWindowExposed(&m_pWindow->Dlg()));
    }

    QList<QStringList> Starts() const { return RecordedStarts(m_pRecords->path()); }

    std::vector<CPopupMsgWnd*> Popups() const { return m_pWindow->Popups()->LivePopups(); }

    CPopupMsgWnd* PopupOf(quint64 seq) const {
        for (CPopupMsgWnd* p : Popups())
            if (p->Seq() == seq)
                return p;
        return nullptr;
    }

    QString m_strRecorder;
    std::unique_ptr<QTemporaryDir> m_pRecords;
    std::unique_ptr<MainWindowFixture> m_pWindow;
};

QTEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
