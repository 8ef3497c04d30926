// The intake on its own, and the main window that lists what it accepts, receiving real
// reports over TCP on 127.0.0.1.
#include "MainWindowFixture.h"
#include "TestSupport.h"

#include "app/KalvaroApp.h"
#include "app/MessageBox.h"
#include "base/HugePageAllocator.h"
#include "intake/ReportIntake.h"
#include "intake/SocketReader.h"
#include "res/Resources.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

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

// An intake listening on a free port, with everything it says collected.
struct IntakeUnderTest {
    IntakeUnderTest() {
        QObject::connect(&intake, &CReportIntake::reportsArrived, [this](ReportSpan arrived) {
            reports.insert(reports.end(), arrived.begin(), arrived.end());
        });
        QObject::connect(&intake, &CReportIntake::connectionAccepted,
                         [this](const QHostAddress& a, quint16 p) {
                             accepted.push_back({a, p});
                         });
        QObject::connect(&intake, &CReportIntake::connectionClosed,
                         [this](const QHostAddress& a, quint16 p) {
                             closed.push_back({a, p});
                         });
    }
    bool Start() { return intake.StartServer(FreePort()); }

    CReportIntake intake;
    std::vector<ReceivedReport> reports;
    std::vector<std::pair<QHostAddress, quint16>> accepted;
    std::vector<std::pair<QHostAddress, quint16>> closed;
};

QString UserOf(const ReceivedReport& r) {
    return QString::fromStdString(r.report.header.UserName());
}

} // namespace

class TestIntake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        InitKalvaroResources();
        CMessageBox::SetRecording(true);
    }

    void init() { CMessageBox::TakeRecorded(); }

    // --- The intake alone ---

    void reportsArriveNumberedWithPeerAndTime() {
        IntakeUnderTest t;
        QVERIFY(t.Start());
        const quint16 port = t.intake.ListeningPort();
        QVERIFY(port != 0);
        auto a = Connect(port);
        auto b = Connect(port);
        QVERIFY(a && b);
        TestReport first;
        first.userName = "first";
        first.address[3] = 77; // the DVR's own address field, not the peer's
        TestReport second;
        second.userName = "second";
        TestReport third;
        third.userName = "third";
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        Send(*a, first.Bytes());
        QTRY_COMPARE(t.reports.size(), std::size_t(1));
        Send(*b, second.Bytes());
        QTRY_COMPARE(t.reports.size(), std::size_t(2));
        Send(*a, third.Bytes());
        QTRY_COMPARE(t.reports.size(), std::size_t(3));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // Numbered from 1 over all connections, in the order they arrived.
        const QStringList users = {"first", "second", "third"};
        const quint16 peerPorts[] = {a->localPort(), b->localPort(), a->localPort()};
        for (std::size_t i = 0; i < 3; ++i) {
            const ReceivedReport& r = t.reports[i];
            QCOMPARE(r.seq, i + 1);
            QCOMPARE(UserOf(r), users[int(i)]);
            QCOMPARE(QString::fromStdString(PeerAddressText(r)), QStringLiteral("127.0.0.1"));
            QCOMPARE(r.peerPort, peerPorts[i]);
            QVERIFY2(r.receivedMs >= before && r.receivedMs <= after,
                     qPrintable(QString::number(r.receivedMs)));
            QVERIFY(!r.truncated);
        }
        QCOMPARE(t.reports[0].report.header.DvrAddress()[3], std::uint8_t(77));
        QCOMPARE(t.intake.ReportCount(), std::uint64_t(3));
    }

    void connectionsAcceptedAndClosedWithTheirPeer() {
        IntakeUnderTest t;
        QVERIFY(t.Start());
        auto a = Connect(t.intake.ListeningPort());
        QVERIFY(a);
        QTRY_COMPARE(t.accepted.size(), std::size_t(1));
        QCOMPARE(t.accepted[0].first, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(t.accepted[0].second, a->localPort());
        QCOMPARE(t.intake.OpenConnectionCount(), 1);
        QVERIFY(t.closed.empty());

        const quint16 peerPort = a->localPort();
        a->disconnectFromHost();
        QTRY_COMPARE(t.closed.size(), std::size_t(1));
        QCOMPARE(t.closed[0].first, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(t.closed[0].second, peerPort);
        QCOMPARE(t.intake.OpenConnectionCount(), 0);

        // A reset is a close as well.
        auto b = Connect(t.intake.ListeningPort());
        QVERIFY(b);
        QTRY_COMPARE(t.accepted.size(), std::size_t(2));
        b->abort();
        QTRY_COMPARE(t.closed.size(), std::size_t(2));
        QCOMPARE(t.intake.OpenConnectionCount(), 0);
    }

    // The gap between hand-overs holds back a report that follows reports, never a DVR's
    // first report behind the note of its call: DVRs call and send at once.
    void handOverGapHoldsReportsNotTheNoteOfACall() {
        CSocketReader reader;
        CSocketReader::Options options;
        options.port = FreePort();
        options.handOverGapMs = 60'000; // nothing in this test may wait for it
        options.restMs = 2;
        std::string why;
        QVERIFY2(reader.Start(
                     options, [] {}, &why),
                 why.c_str());
        std::vector<ConnectionNote::Kind> notes;
        std::vector<std::uint32_t> reports; // their first parameter words
        const auto takeAll = [&] {
            IntakeBatch batch;
            reader.Take(batch);
            for (const IntakeBatch::Chunk& chunk : batch.chunks)
                for (std::size_t i = 0; i < chunk.size(); ++i)
                    reports.push_back(chunk[i].report.record.Param1());
            for (const ConnectionNote& n : batch.notes)
                notes.push_back(n.kind);
            reader.Handled(batch.reportCount, batch.chunks);
        };
        auto dvr = Connect(reader.Port());
        QVERIFY(dvr);
        QTRY_VERIFY((takeAll(), !notes.empty()));
        QCOMPARE(notes, std::vector{ConnectionNote::Kind::Accepted});

        TestReport first;
        first.param1 = 1;
        Send(*dvr, first.Bytes());
        QTRY_VERIFY_WITH_TIMEOUT((takeAll(), !reports.empty()), 10000);
        QCOMPARE(reports, std::vector<std::uint32_t>{1});

        // The next one waits for the gap, or for the next call, whose note takes it along.
        TestReport second;
        second.param1 = 2;
        Send(*dvr, second.Bytes());
        QTest::qWait(500);
        takeAll();
        QCOMPARE(reports.size(), std::size_t(1));
        auto other = Connect(reader.Port());
        QVERIFY(other);
        QTRY_VERIFY_WITH_TIMEOUT((takeAll(), notes.size() == 2), 10000);
        QCOMPARE(reports, (std::vector<std::uint32_t>{1, 2}));
        QCOMPARE(notes.back(), ConnectionNote::Kind::Accepted);
        reader.Stop();
    }

    // Closing the sockets drops every connection at once, without a word to listeners.
    void deleteSocketsClosesEverything() {
        IntakeUnderTest t;
        QVERIFY(t.Start());
        const quint16 port = t.intake.ListeningPort();
        auto a = Connect(port);
        QVERIFY(a);
        QTRY_COMPARE(t.intake.OpenConnectionCount(), 1);
        t.intake.DeleteSockets();
        QCOMPARE(t.intake.OpenConnectionCount(), 0);
        QCOMPARE(t.intake.ListeningPort(), quint16(0));
        QTRY_COMPARE(a->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(t.closed.empty());
        // The port is free again.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::AnyIPv4, port));
    }

    void floodsAreReadCompletelyAndInOrder() {
        // More than one turn's reading from each of two DVRs at once.
        IntakeUnderTest t;
        QVERIFY(t.Start());
        constexpr int kPerDvr = 6000;
        auto a = Connect(t.intake.ListeningPort());
        auto b = Connect(t.intake.ListeningPort());
        QVERIFY(a && b);
        for (QTcpSocket* s : {a.get(), b.get()}) {
            QByteArray flood;
            for (int i = 0; i < kPerDvr; ++i) {
                TestReport r;
                r.code = 0x07030002;
                r.param1 = static_cast<std::uint32_t>(i);
                r.address[3] = s == a.get() ? 1 : 2;
                flood += r.Bytes();
            }
            s->write(flood);
        }
        a->waitForBytesWritten(5000);
        b->waitForBytesWritten(5000);
        QTRY_COMPARE_WITH_TIMEOUT(t.reports.size(), std::size_t(2 * kPerDvr), 20000);
        std::uint32_t next[2] = {0, 0};
        std::uint64_t seq = 0;
        for (const ReceivedReport& r : t.reports) {
            QCOMPARE(r.seq, ++seq);
            const int dvr = r.report.header.DvrAddress()[3] == 1 ? 0 : 1;
            QCOMPARE(r.report.record.Param1(), next[dvr]++);
        }
        QCOMPARE(next[0], std::uint32_t(kPerDvr));
        QCOMPARE(next[1], std::uint32_t(kPerDvr));
    }

    // While the window is busy the reader stops once enough reports wait for it, and the
    // rest wait in the system's buffers: memory stays bounded and nothing is lost. Once the
    // flood is over, its buffers go back to the system.
    void busyWindowHoldsBackReadingNotReports() {
        const std::size_t heldBefore = g_nHugePageBytes;
        IntakeUnderTest t;
        QVERIFY(t.Start());
        constexpr std::uint32_t kReports =
            250'000; // more than may wait and the kernel's buffers hold
        QByteArray flood;
        flood.reserve(int(kReports) * 124);
        for (std::uint32_t i = 0; i < kReports; ++i) {
            TestReport r;
            r.param1 = i;
            flood += r.Bytes();
        }
        // Sent from a thread of its own, blocking, while this thread sleeps.
        std::atomic<bool> sent{false};
        std::thread sender([&, port = t.intake.ListeningPort()] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                for (qsizetype at = 0; at < flood.size();) {
                    const ssize_t n = ::send(fd, flood.constData() + at, flood.size() - at, 0);
                    if (n <= 0)
                        break;
                    at += n;
                }
                sent = true;
            }
            ::close(fd);
        });
        QThread::msleep(1500); // busy: no turn of the event loop
        const std::uint64_t readWhileBusy = t.intake.ReportCount();
        QVERIFY2(readWhileBusy <= CSocketReader::kMostWaiting + 16 * 1024,
                 qPrintable(QString::number(readWhileBusy)));
        QVERIFY(readWhileBusy >= CSocketReader::kMostWaiting); // it did read meanwhile
        QVERIFY(!sent);                                        // the rest waited
        QTRY_COMPARE_WITH_TIMEOUT(t.reports.size(), std::size_t(kReports), 30000);
        sender.join();
        QVERIFY(sent);
        for (std::uint32_t i = 0; i < kReports; ++i)
            QCOMPARE(t.reports[i].report.record.Param1(), i);
        QTRY_COMPARE_WITH_TIMEOUT(g_nHugePageBytes.load(), heldBefore,
                                  5 * CSocketReader::kQuietBeforeGiveBackMs);
    }

    // Reports the system has received for Kalvaro are Kalvaro's: a DVR that has sent them and
    // hung up will not send them again. The end takes them off the connections, a report
    // still incomplete with what it has. The reader is held full (nobody takes what it hands
    // over), so what it has not read yet waits in the system's buffers when the end comes.
    void theEndReadsWhatTheSystemHoldsForTheConnections() {
        CSocketReader reader;
        CSocketReader::Options options;
        options.port = FreePort();
        std::string why;
        QVERIFY2(reader.Start(
                     options, [] {}, &why),
                 why.c_str());
        std::vector<ReceivedReport> got;
        const auto take = [&] {
            IntakeBatch batch; // taken, never handled: the reader stays full
            reader.Take(batch);
            for (const IntakeBatch::Chunk& chunk : batch.chunks)
                for (std::size_t i = 0; i < chunk.size(); ++i)
                    got.push_back(chunk[i]);
            return got.size();
        };
        const auto reports = [](std::uint32_t from, std::uint32_t to) {
            QByteArray wire;
            for (std::uint32_t i = from; i < to; ++i) {
                TestReport r;
                r.param1 = i;
                wire += r.Bytes();
            }
            return wire;
        };
        const int dvr = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(dvr >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(reader.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(dvr, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        const auto send = [dvr](const QByteArray& wire) {
            for (qsizetype sent = 0; sent < wire.size();) {
                const ssize_t n = ::send(dvr, wire.constData() + sent,
                                         static_cast<std::size_t>(wire.size() - sent), 0);
                if (n <= 0)
                    return false;
                sent += n;
            }
            return true;
        };
        constexpr std::uint32_t kFull = CSocketReader::kMostWaiting;
        constexpr std::uint32_t kAll = kFull + 200;
        QVERIFY(send(reports(0, kFull)));
        QTRY_COMPARE_WITH_TIMEOUT(take(), std::size_t(kFull), 20000);        // now it reads no more
        QVERIFY(send(reports(kFull, kAll) + TestReport{}.Bytes().left(60))); // and one begun
        // Everything has left the DVR's side: the rest waits in the reader's receive buffer.
        int unsent = -1;
        QTRY_VERIFY((::ioctl(dvr, SIOCOUTQ, &unsent), unsent == 0));
        ::close(dvr);

        reader.StopReading();
        QCOMPARE(take(), std::size_t(kAll) + 1);
        for (std::uint32_t i = 0; i < kAll; ++i) {
            QCOMPARE(got[i].report.record.Param1(), i);
            QVERIFY(!got[i].truncated);
        }
        QVERIFY(got.back().truncated);
        reader.Stop();
    }

    void partialReportAtCloseAndAfterTimeout() {
        IntakeUnderTest t;
        QVERIFY(t.Start());
        TestReport r;
        auto a = Connect(t.intake.ListeningPort());
        QVERIFY(a);
        Send(*a, r.Bytes().left(60)); // up to part of the password
        a->disconnectFromHost();
        QTRY_COMPARE(t.reports.size(), std::size_t(1));
        QVERIFY(t.reports[0].truncated);
        QCOMPARE(UserOf(t.reports[0]), QStringLiteral("admin"));
        QCOMPARE(QString::fromStdString(t.reports[0].report.header.Password()),
                 QStringLiteral("1234"));

        // A report whose rest never comes is handed over after a second; the
        // connection then goes on with a fresh report.
        auto b = Connect(t.intake.ListeningPort());
        QVERIFY(b);
        Send(*b, r.Bytes().left(102));
        QTRY_COMPARE_WITH_TIMEOUT(t.reports.size(), std::size_t(2), 5000);
        QVERIFY(t.reports[1].truncated);
        QCOMPARE(t.reports[1].peerPort, b->localPort());
        Send(*b, r.Bytes());
        QTRY_COMPARE(t.reports.size(), std::size_t(3));
        QVERIFY(!t.reports[2].truncated);
        QCOMPARE(t.reports[2].report.record.Code(), r.code);
        QCOMPARE(t.reports[2].seq, std::uint64_t(3));
    }

    void unusablePortIsRefused_data() {
        QTest::addColumn<bool>("taken");
        QTest::newRow("port 0 from the settings") << false;
        QTest::newRow("a port another program listens on") << true;
    }
    void unusablePortIsRefused() {
        QFETCH(bool, taken);
        QTcpServer holder;
        quint16 port = 0;
        if (taken) {
            QVERIFY(holder.listen(QHostAddress::AnyIPv4, 0));
            port = holder.serverPort();
        }
        LogCapture log;
        CReportIntake intake;
        QVERIFY(!intake.StartServer(port));
        QCOMPARE(intake.ListeningPort(), quint16(0));
        QCOMPARE(log.Warnings("kalvaro.intake").size(), 1);
    }

    // --- Through the main window ---

    void reportsBecomeNumberedRows() {
        MainWindowFixture w;
        QVERIFY(w.Started());
        QAbstractItemModelTester eventTester(
            w.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(w->windowTitle(), QStringLiteral("Kalvaro - Port:%1").arg(w.Port()));
        TestReport first;
        TestReport second;
        second.code = 0x07030002; // Motion Event
        second.userName = "operator";
        second.password = "s3cret";
        second.address[3] = 11;
        second.port = 9000;
        TestReport magicOnly; // QARN and zeros, no record
        magicOnly.recordLength = 0;
        magicOnly.userName.clear();
        magicOnly.password.clear();
        std::fill(std::begin(magicOnly.address), std::end(magicOnly.address), 0);
        magicOnly.port = 0;
        TestReport badMagic;
        badMagic.magic = "qarn";
        auto dvr = w.ConnectDvr();
        QVERIFY(dvr);
        // Two reports in one write, then one byte by byte (right after a report, where a
        // header of any record_length is a report), then a dropped one.
        Send(*dvr, first.Bytes() + second.Bytes());
        for (char c : magicOnly.Bytes()) {
            dvr->write(&c, 1);
            dvr->flush();
        }
        dvr->waitForBytesWritten(5000);
        Send(*dvr, badMagic.Bytes().left(100));

        QVERIFY(w.WaitForRows(3));
        QCOMPARE(w.Cell(0, kColNo), QStringLiteral("1"));
        QCOMPARE(w.Cell(0, kColEventName), QStringLiteral("Power On"));
        QCOMPARE(w.Cell(0, kColAddress), QStringLiteral("192.168.0.10"));
        QCOMPARE(w.Cell(0, kColPort), QStringLiteral("8080"));
        QCOMPARE(w.Cell(0, kColUserName), QStringLiteral("admin"));
        QCOMPARE(w.Cell(1, kColNo), QStringLiteral("2"));
        QCOMPARE(w.Cell(1, kColEventName), QStringLiteral("Motion Event"));
        QCOMPARE(w.Cell(1, kColAddress), QStringLiteral("192.168.0.11"));
        QCOMPARE(w.Cell(1, kColUserName), QStringLiteral("operator"));
        QCOMPARE(w.Cell(2, kColNo), QStringLiteral("3"));
        QCOMPARE(w.Cell(2, kColAddress), QStringLiteral("0.0.0.0"));
        QCOMPARE(w.Cell(2, kColPort), QStringLiteral("0"));
        QCOMPARE(w.Cell(2, kColEventName), QString());
        QCOMPARE(w.Cell(2, kColDvrModel), QString());

        // The password is held for the launch but never shown.
        QCOMPARE(w.Cell(1, kColPassword), QString());
        QCOMPARE(w.Model()->TargetOfRow(1).password, std::string("s3cret"));
        QVERIFY(w.EventView()->isColumnHidden(kColPassword));

        // The newest row carries the mark and nothing is selected.
        QCOMPARE(w.EventView()->currentIndex().row(), 2);
        QVERIFY(w.EventView()->selectionModel()->selectedRows().isEmpty());
        QVERIFY(CMessageBox::TakeRecorded().isEmpty());
    }

    void markFollowsNewestRowWhileUserSelectsAnother() {
        MainWindowFixture w;
        QVERIFY(w.Started());
        QVERIFY(w.Send(TestReport{}.Bytes() + TestReport{}.Bytes()));
        QVERIFY(w.WaitForRows(2));
        QTableView* view = w.EventView();
        view->selectionModel()->select(w.Model()->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
        QVERIFY(w.Send(TestReport{}));
        QVERIFY(w.WaitForRows(3));
        QCOMPARE(view->currentIndex().row(), 2);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(view->selectionModel()->selectedRows().first().row(), 0);
    }

    void connectionsCountedPerAddressAndReleased() {
        ReceiverFixture w;
        QVERIFY(w.Started());
        CConnectListModel* conn = w.Connections();
        QAbstractItemModelTester connTester(conn,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto a = w.ConnectDvr();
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
        QTRY_COMPARE(w.Receiver().OpenConnectionCount(), 1);
        a->disconnectFromHost();
        QTRY_COMPARE(w.Receiver().OpenConnectionCount(), 0);
        QCOMPARE(conn->rowCount(), 1);

        auto b = w.ConnectDvr();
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

    void badPortFailsStart_data() {
        QTest::addColumn<QString>("portLine");
        QTest::newRow("port zero") << "port=0";
        QTest::newRow("port as text") << "port=abc";
        QTest::newRow("empty port") << "port=";
        QTest::newRow("no port key") << "";
        QTest::newRow("port above the range") << "port=65536";
        QTest::newRow("port minus one") << "port=-1";
        QTest::newRow("port seventy thousand") << "port=70000";
    }
    void badPortFailsStart() {
        QFETCH(QString, portLine);
        SettingsFolder folder(("[App Setup]\n" + portLine + "\n").toUtf8());
        CReceiver receiver(folder.SettingsPath());
        CKalvaroDlg dlg(receiver);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("."));
        QVERIFY(!dlg.OnInitDialog());
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList{kServerFailure});
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalvaro"));
    }

    // An allow entry that cannot be read holds up nothing: no box at the start, the window
    // listens and takes reports, and its note line names the entry.
    void badAllowEntryIsNotedNotBoxed() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("10\\.0\\.0\\.300"));
        MainWindowFixture w(QStringLiteral("autorun=0\njournal=0\nallow=127.0.0.1, 10.0.0.300\n"));
        QVERIFY(w.Started());
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList());
        const auto* note = w->findChild<QLabel*>(QStringLiteral("noteLine"));
        QVERIFY(note);
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().startsWith(QLatin1String("Allow: ")), qPrintable(note->text()));
        QVERIFY2(note->text().contains(QLatin1String("10.0.0.300")), qPrintable(note->text()));
        QVERIFY(w.Send(TestReport()));
        QVERIFY(w.WaitForRows(1));
    }

    // The whole start-up: the main window's run ends at once, with failure.
    void takenPortEndsTheProgramWithTheMessage() {
        const quint16 port = FreePort();
        SettingsFolder folder(QStringLiteral("[App Setup]\nport=%1\n").arg(port).toUtf8());
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, port));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("."));
        MainWindowStart start;
        start.settingsPath = folder.SettingsPath();
        const int code = CKalvaroApp::InitInstance(start, [](const MainWindowStart& s) {
            CReceiver receiver(s.settingsPath);
            CKalvaroDlg dlg(receiver);
            return dlg.DoModal();
        });
        QCOMPARE(code, 1);
        QCOMPARE(CMessageBox::TakeRecorded(), QStringList{kServerFailure});
    }
};

QTEST_MAIN(TestIntake)
#include "tst_intake.moc"
