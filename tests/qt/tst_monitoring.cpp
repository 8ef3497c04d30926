// Reports over TCP make the program start a real monitoring program (a small
// recorder of its arguments): on every event with autorun on, otherwise on a
// popup click or with "Run" for the marked row.
#include "TestSupport.h"

#include "popup/PopupMsgWnd.h"
#include "res/Resources.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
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
        m_recorder = qEnvironmentVariable("KALVARO_TEST_HELPERS") + "/argv_recorder";
        QVERIFY2(QFileInfo(m_recorder).isExecutable(), qPrintable(m_recorder));
    }

    void init() {
        m_port = FreePort();
        m_records = std::make_unique<QTemporaryDir>();
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(m_records->path() + "/"));
        m_dir = std::make_unique<ScratchSettingsDir>();
        m_dlg.reset();
    }

    void cleanup() {
        m_dlg.reset();
        m_dir.reset();
    }

    void autorunStartsForEveryEvent() {
        StartWindow("1");
        TestReport r;
        r.userName = "guest user";
        r.password = "p\"w $(touch pwned)";
        Send(r.Bytes() + TestReport{}.Bytes());
        QTRY_COMPARE(RecordedStarts(m_records->path()).size(), 2);
        const QStringList expected = {"192.168.0.10", "8080", "guest user", "p\"w $(touch pwned)",
                                      "30"};
        QVERIFY(RecordedStarts(m_records->path()).contains(expected));
        QVERIFY(RecordedStarts(m_records->path())
                    .contains(QStringList{"192.168.0.10", "8080", "admin", "1234", "30"}));
        QVERIFY(!QFile::exists(m_dir->Path() + "/pwned"));

        // A click on a popup starts nothing more while autorun is on.
        QTRY_VERIFY(!Popups().isEmpty());
        QTest::mouseClick(Popups().first(), Qt::LeftButton);
        QTest::qWait(300);
        QCOMPARE(RecordedStarts(m_records->path()).size(), 2);
    }

    void popupClickStartsWhenAutorunIsOff() {
        StartWindow("0");
        TestReport first, second;
        first.userName = "first";
        second.userName = "second";
        Send(first.Bytes() + second.Bytes());
        QTRY_COMPARE(Popups().size(), 2);
        QTest::qWait(200);
        QVERIFY(RecordedStarts(m_records->path()).isEmpty());

        // Each popup reports its own row: click the first one.
        CPopupMsgWnd* firstPopup = nullptr;
        for (CPopupMsgWnd* p : Popups())
            if (p->Row() == 0)
                firstPopup = p;
        QVERIFY(firstPopup);
        QCOMPARE(firstPopup->Text(),
                 QStringLiteral("DVR(192.168.0.10) in the Event(Power On) occurred."));
        QTest::mouseClick(firstPopup, Qt::LeftButton);
        QTRY_COMPARE(RecordedStarts(m_records->path()).size(), 1);
        QCOMPARE(RecordedStarts(m_records->path()).first(),
                 (QStringList{"192.168.0.10", "8080", "first", "1234", "30"}));

        // The clicked popup slides out and is gone; the other stays.
        QPointer<CPopupMsgWnd> gone(firstPopup);
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
        QCOMPARE(Popups().size(), 1);
        QCOMPARE(Popups().first()->Row(), 1);
    }

    void runStartsForTheMarkedRow() {
        StartWindow("0");
        QPushButton* run = nullptr;
        for (QPushButton* b : m_dlg->findChildren<QPushButton*>())
            if (b->text() == "Run")
                run = b;
        QVERIFY(run);
        QTest::mouseClick(run, Qt::LeftButton); // no row yet: nothing
        QTest::qWait(100);
        QVERIFY(RecordedStarts(m_records->path()).isEmpty());

        for (const char* user : {"one", "two", "three"}) {
            TestReport r;
            r.userName = user;
            Send(r.Bytes());
        }
        QTRY_COMPARE(m_dlg->EventModel()->rowCount(), 3);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(RecordedStarts(m_records->path()).size(), 1);
        QCOMPARE(RecordedStarts(m_records->path()).last().at(2), QStringLiteral("three"));

        // The user clicks the first row: "Run" now starts for it.
        QTableView* view = m_dlg->EventView();
        const QRect firstRow = view->visualRect(m_dlg->EventModel()->index(0, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, firstRow.center());
        QCOMPARE(view->currentIndex().row(), 0);
        QTest::mouseClick(run, Qt::LeftButton);
        QTRY_COMPARE(RecordedStarts(m_records->path()).size(), 2);
        QVERIFY(RecordedStarts(m_records->path())
                    .contains(QStringList{"192.168.0.10", "8080", "one", "1234", "30"}));
    }

private:
    void StartWindow(const char* autorun) {
        m_dir->WriteSetupIni(QStringLiteral("[App Setup]\nport=%1\nprogram_path=%2\ntimeout=30\n"
                                            "autorun=%3\n")
                                 .arg(m_port)
                                 .arg(m_recorder, QString::fromLatin1(autorun))
                                 .toUtf8());
        m_dlg = std::make_unique<CKalvaroDlg>();
        QVERIFY(m_dlg->OnInitDialog());
        m_dlg->show();
        m_dvr = std::make_unique<QTcpSocket>();
        m_dvr->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(m_dvr->waitForConnected(5000));
    }

    void Send(const QByteArray& bytes) {
        m_dvr->write(bytes);
        m_dvr->waitForBytesWritten(5000);
    }

    QList<CPopupMsgWnd*> Popups() const { return m_dlg->findChildren<CPopupMsgWnd*>(); }

    QString m_recorder;
    quint16 m_port = 0;
    std::unique_ptr<QTemporaryDir> m_records;
    std::unique_ptr<ScratchSettingsDir> m_dir;
    std::unique_ptr<CKalvaroDlg> m_dlg;
    std::unique_ptr<QTcpSocket> m_dvr;
};

QTEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
