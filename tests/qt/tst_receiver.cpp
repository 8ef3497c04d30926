// The receiver without a window, under QCoreApplication: a DVR's reports go the whole road
// (the views' signal, the journal, the health) and the operator's acts reach the journal.
#include "ReceiverFixture.h"

#include "intake/DvrHealthMonitor.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "mock/MockClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestReceiver : public QObject {
    Q_OBJECT

private slots:
    void runsWithoutAWindow() {
        // Nothing of a window may be needed: no GUI application exists here.
        QVERIFY(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr);
        ReceiverFixture r;
        QVERIFY(r.Started());
        QVERIFY(r->Notes().isEmpty());
        QCOMPARE(r->ListeningPort(), r.Port());
    }

    // Every report reaches the views, the journal and the health, in the order it came.
    void reportsGoTheWholeRoad() {
        ReceiverFixture r(QStringLiteral("autorun=0\nsilence_alert=0\n"));
        QVERIFY(r.Started());
        std::vector<quint64> seen;
        QObject::connect(&r.Receiver(), &CReceiver::reportsArrived, [&seen](ReportSpan reports) {
            for (const ReceivedReport& report : reports)
                seen.push_back(report.seq);
        });
        QVERIFY(r.Send(TestReport().Bytes().repeated(5)));
        QVERIFY(r.WaitForRows(5));
        QCOMPARE(seen, (std::vector<quint64>{1, 2, 3, 4, 5}));

        CJournal* journal = r->Journal();
        QVERIFY(journal);
        QVERIFY(journal->WaitWritten(5000));
        QCOMPARE(journal->WrittenCount(), std::uint64_t(5));
        QCOMPARE(journal->UnacknowledgedCount(), std::int64_t(5));

        const auto status = r->Health().Status(QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(status);
        QCOMPARE(status->events, std::uint64_t(5));
    }

    // The operator's acknowledgement reaches the journal; one made in the journal (History)
    // comes back as the numbers of this run's events only.
    void acknowledgementsGoBothWays() {
        ReceiverFixture r;
        QVERIFY(r.Started());
        QVERIFY(r.Send(TestReport().Bytes().repeated(4)));
        QVERIFY(r.WaitForRows(4));
        CJournal* journal = r->Journal();
        QVERIFY(journal->WaitWritten(5000));

        QSignalSpy acknowledged(&r.Receiver(), &CReceiver::acknowledged);
        r->Acknowledge({1, 2}, 1'000);
        QTRY_COMPARE(journal->UnacknowledgedCount(), std::int64_t(2));
        QTRY_COMPARE(acknowledged.size(), 1); // stored, and told as every acknowledgement is
        QCOMPARE(acknowledged.at(0).at(0).value<std::vector<quint64>>(),
                 (std::vector<quint64>{1, 2}));

        const std::int64_t run = journal->RunId();
        journal->AcknowledgeIds({JournalRecordId(run, 4), JournalRecordId(run + 1, 3)}, 2'000);
        QTRY_COMPARE(acknowledged.size(), 2);
        QCOMPARE(acknowledged.at(1).at(0).value<std::vector<quint64>>(), (std::vector<quint64>{4}));
        QCOMPARE(acknowledged.at(1).at(1).toLongLong(), qint64(2'000));
        QCOMPARE(journal->UnacknowledgedCount(), std::int64_t(1));
    }

    // What keeps the receiver from running is its start's error; what it runs with but the
    // operator should know stands in the notes and the log, and nothing waits for an answer.
    // The severity setting overrides the built-in table for its codes, from the next span
    // after a change; an entry it cannot read is ignored and named in a note.
    void severitySettingCountsFromTheNextReport() {
        LogCapture log;
        ReceiverFixture r(QStringLiteral("autorun=0\nseverity=0x01010001:critical, bogus\n"));
        QVERIFY(r.Started());
        QVERIFY(r.Send(TestReport())); // Power On: info unless overridden
        QVERIFY(r.WaitForRows(1));
        QCOMPARE(r.Model()->SeverityOfRow(0), Severity::Critical);
        QVERIFY2(r->Notes().value(QStringLiteral("Severity")).contains(QStringLiteral("bogus")),
                 qPrintable(r->Notes().value(QStringLiteral("Severity"))));

        r.Folder().WriteSetupIni(
            QStringLiteral("[App Setup]\nautorun=0\nport=%1\n").arg(r.Port()).toUtf8());
        QVERIFY(r.Send(TestReport()));
        QVERIFY(r.WaitForRows(2));
        QCOMPARE(r.Model()->SeverityOfRow(0), Severity::Info); // the table is the list's, now
        QCOMPARE(r.Model()->SeverityOfRow(1), Severity::Info);
        QVERIFY(!r->Notes().contains(QStringLiteral("Severity")));
    }

    // autorun_severity counts from the next span after a change, with the real monitoring
    // program: only events at or above it start it; a value that names no severity is named
    // in a note, and every event starts the program until it is fixed.
    void autorunSeverityCountsFromTheNextReport() {
        LogCapture log;
        QTemporaryDir records;
        qputenv("KALVARO_ARGV_OUT", QFile::encodeName(records.path() + QLatin1Char('/')));
        const QString helpers = qEnvironmentVariable("KALVARO_TEST_HELPERS");
        const QString recorder =
            QDir(helpers.isEmpty() ? QCoreApplication::applicationDirPath() : helpers)
                .absoluteFilePath(QStringLiteral("argv_recorder"));
        const auto setting = [&](const QString& value) {
            return QStringLiteral("program_path=%1\nautorun=1\nlaunch_interval=0\n"
                                  "autorun_severity=%2\n")
                .arg(recorder, value);
        };
        const auto started = [&] {
            QStringList dvrs;
            for (const QString& name :
                 QDir(records.path()).entryList({QStringLiteral("*.rec")}, QDir::Files)) {
                QFile file(records.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray address = file.readAll().split('\n').value(5); // 8:10.0.0.3
                dvrs << QString::fromLatin1(address.mid(address.indexOf(':') + 1));
            }
            dvrs.sort();
            return dvrs;
        };
        // A report of this code from DVR 10.0.0.last.
        const auto report = [](std::uint32_t code, std::uint8_t last) {
            TestReport r;
            r.code = code;
            r.address[0] = 10;
            r.address[1] = 0;
            r.address[2] = 0;
            r.address[3] = last;
            return r.Bytes();
        };
        constexpr std::uint32_t kPowerOn = 0x01010001, kMotion = 0x07030002, kHddFull = 0x07040004;

        ReceiverFixture r(setting(QStringLiteral("critical")));
        QVERIFY(r.Started());
        QVERIFY(r.Send(report(kPowerOn, 1) + report(kMotion, 2) + report(kHddFull, 3)));
        QVERIFY(r.WaitForRows(3));
        QTRY_COMPARE(started(), QStringList{QStringLiteral("10.0.0.3")});
        QVERIFY(!r->Notes().contains(QStringLiteral("Autorun")));

        r.Folder().WriteSetupIni(QStringLiteral("[App Setup]\n%1port=%2\n")
                                     .arg(setting(QStringLiteral("bogus")))
                                     .arg(r.Port())
                                     .toUtf8());
        QVERIFY(r.Send(report(kPowerOn, 4)));
        QVERIFY(r.WaitForRows(4));
        QVERIFY2(r->Notes().value(QStringLiteral("Autorun")).contains(QStringLiteral("bogus")),
                 qPrintable(r->Notes().value(QStringLiteral("Autorun"))));
        QVERIFY(log.Warnings("kalvaro.receiver").join('\n').contains(QStringLiteral("bogus")));
        QTRY_COMPARE(started(),
                     (QStringList{QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4")}));

        r.Folder().WriteSetupIni(QStringLiteral("[App Setup]\n%1port=%2\n")
                                     .arg(setting(QStringLiteral("alarm")))
                                     .arg(r.Port())
                                     .toUtf8());
        QVERIFY(r.Send(report(kPowerOn, 5) + report(kMotion, 6)));
        QVERIFY(r.WaitForRows(6));
        QVERIFY(!r->Notes().contains(QStringLiteral("Autorun")));
        QTRY_COMPARE(started(), (QStringList{QStringLiteral("10.0.0.3"), QStringLiteral("10.0.0.4"),
                                             QStringLiteral("10.0.0.6")}));
        qunsetenv("KALVARO_ARGV_OUT");
    }

    // A DVR that hangs up after its report is Closed, and Silent only once it has been quiet
    // for silence_alert with no connection open; one that holds its connection without
    // reporting is Silent silence_alert after its report. A report ends the silence, and
    // that is told as well; connecting again does not.
    void closedDvrTurnsSilentOnlyAfterTheAlertTimeWithNoConnection() {
        CMockClock clock; // outlives the reader, which stamps the reports with it
        ReceiverFixture r(QStringLiteral("autorun=0\njournal=0\nsilence_alert=10\n"));
        QVERIFY(r.Started());
        QSignalSpy silent(&r.Receiver(), &CReceiver::dvrSilent);
        QSignalSpy ended(&r.Receiver(), &CReceiver::dvrSilenceEnded);
        const QHostAddress holdsOn(QStringLiteral("127.0.0.1"));
        const QHostAddress hangsUp(QStringLiteral("127.0.0.2"));
        const auto connectFrom = [&r](const QHostAddress& address) {
            auto s = std::make_unique<QTcpSocket>();
            if (s->bind(address))
                s->connectToHost(QHostAddress::LocalHost, r.Port());
            return s->waitForConnected(5000) ? std::move(s) : nullptr;
        };
        CConnectListModel* list = r.Connections();
        const auto state = [list](const QHostAddress& address) {
            return list->index(list->RowOfAddress(address.toString()), kConnColState)
                .data()
                .toString();
        };

        std::unique_ptr<QTcpSocket> dvr = connectFrom(hangsUp);
        QVERIFY(dvr);
        QVERIFY(ReceiverFixture::Send(*dvr, TestReport().Bytes()));
        QVERIFY(r.Send(TestReport())); // from holdsOn, which stays connected
        QVERIFY(r.WaitForRows(2));
        clock.Advance(5'000);
        dvr->disconnectFromHost();
        QTRY_COMPARE(state(hangsUp), QStringLiteral("Closed"));

        clock.Advance(5'000); // both reports 10 s ago, the close 5 s ago
        QTRY_COMPARE(silent.size(), 1);
        QCOMPARE(silent.at(0).at(0).value<QHostAddress>(), holdsOn);
        QCOMPARE(state(holdsOn), QStringLiteral("Silent"));
        QCOMPARE(state(hangsUp), QStringLiteral("Closed"));

        clock.Advance(5'000); // 10 s without a connection
        QTRY_COMPARE(silent.size(), 2);
        QCOMPARE(silent.at(1).at(0).value<QHostAddress>(), hangsUp);
        QCOMPARE(silent.at(1).at(1).toLongLong(), CMockClock::kStartWallMs); // its last report
        QCOMPARE(state(hangsUp), QStringLiteral("Silent"));

        dvr = connectFrom(hangsUp);
        QVERIFY(dvr);
        QTRY_COMPARE(
            list->index(list->RowOfAddress(hangsUp.toString()), kConnColCount).data().toString(),
            QStringLiteral("2"));
        QCOMPARE(state(hangsUp), QStringLiteral("Silent"));
        QVERIFY(ended.isEmpty());
        QVERIFY(ReceiverFixture::Send(*dvr, TestReport().Bytes()));
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).value<QHostAddress>(), hangsUp);
        QCOMPARE(ended.at(0).at(1).toLongLong(), CMockClock::kStartWallMs);
        QCOMPARE(ended.at(0).at(2).toLongLong(), CMockClock::kStartWallMs + 15'000);
        QCOMPARE(state(hangsUp), QStringLiteral("Connected"));
        QCOMPARE(silent.size(), 2);
    }

    // silence_alert counts from the moment setup.ini changes, with no report to bring the
    // change in: a shorter time makes a DVR quiet that long due at once, 0 turns the alert
    // off, and a time again tells of a DVR that has been quiet all along.
    void silenceAlertChangeCountsWithoutARestart() {
        CMockClock clock; // outlives the reader, which stamps the reports with it
        ReceiverFixture r(QStringLiteral("autorun=0\njournal=0\nsilence_alert=3600\n"));
        QVERIFY(r.Started());
        QSignalSpy silent(&r.Receiver(), &CReceiver::dvrSilent);
        const auto writeAlert = [&r](const char* seconds) {
            r.Folder().WriteSetupIni(
                QStringLiteral("[App Setup]\nautorun=0\njournal=0\nsilence_alert=%1\nport=%2\n")
                    .arg(QLatin1String(seconds))
                    .arg(r.Port())
                    .toUtf8());
        };
        const QHostAddress local(QStringLiteral("127.0.0.1"));
        const auto state = [&r, &local] {
            const auto status = r->Health().Status(local);
            return status ? QString::fromLatin1(DvrStateText(status->state)) : QString();
        };
        std::unique_ptr<QTcpSocket> dvr = r.ConnectDvr();
        QVERIFY(dvr);
        QVERIFY(ReceiverFixture::Send(*dvr, TestReport().Bytes()));
        QVERIFY(r.WaitForRows(1));
        dvr->disconnectFromHost();
        QTRY_COMPARE(state(), QStringLiteral("Closed"));

        clock.Advance(20'000);
        writeAlert("10");
        QTRY_COMPARE(silent.size(), 1);
        QCOMPARE(silent.at(0).at(0).value<QHostAddress>(), local);
        QCOMPARE(state(), QStringLiteral("Silent"));

        QVERIFY(r.Send(TestReport())); // a DVR that stays connected now
        QTRY_COMPARE(state(), QStringLiteral("Connected"));
        writeAlert("0");
        QTRY_COMPARE(r->Health().SilenceAlertSeconds(), 0);
        clock.Advance(3'600'000);
        QCoreApplication::processEvents();
        QCOMPARE(silent.size(), 1);
        QCOMPARE(state(), QStringLiteral("Connected"));

        writeAlert("60");
        QTRY_COMPARE(silent.size(), 2); // quiet for an hour already
        QCOMPARE(silent.at(1).at(1).toLongLong(), CMockClock::kStartWallMs + 20'000);
    }

    void startProblemsAreTold_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("notePart");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("an unreadable allow entry: runs, lets no one in by it")
            << "allow=127.0.0.1, 10.0.0.300\n"
            << true << "10.0.0.300"
            << "";
        QTest::newRow("an unusable bind address: nothing listens") << "bind=999.1.1.1\n"
                                                                   << false << ""
                                                                   << "999.1.1.1";
        QTest::newRow("following without a broker") << "source=mqtt\n"
                                                    << false << ""
                                                    << "No broker to follow";
    }
    void startProblemsAreTold() {
        QFETCH(QString, lines);
        QFETCH(bool, starts);
        QFETCH(QString, notePart);
        QFETCH(QString, errorPart);
        LogCapture log; // the settings' warnings are logged too
        ReceiverFixture r(lines);
        QCOMPARE(r.Started(), starts);
        const QString note = r->Notes().value(QStringLiteral("Allow"));
        if (notePart.isEmpty()) {
            QVERIFY2(note.isEmpty(), qPrintable(note));
        } else {
            QVERIFY2(note.contains(notePart), qPrintable(note));
            QVERIFY2(log.All().contains(notePart), qPrintable(log.All()));
        }
        const QString error = r.Problems().error;
        QVERIFY2(errorPart.isEmpty() ? error.isEmpty() : error.contains(errorPart),
                 qPrintable(error));
        if (starts) {
            QVERIFY(r.Send(TestReport())); // from 127.0.0.1, which allow names
            QVERIFY(r.WaitForRows(1));
        }
    }

    // A change of allow in setup.ini counts from the next connection, without a restart:
    // open connections stay, a new one is let in or refused by the new list, and an entry
    // that cannot be read is noted until it is fixed.
    void allowChangeTakesEffectAtTheNextConnection() {
        LogCapture log;
        ReceiverFixture r(QStringLiteral("autorun=0\njournal=0\nallow=127.0.0.1\n"));
        QVERIFY(r.Started());
        QSignalSpy refused(&r.Receiver(), &CReceiver::connectionRefused);
        QSignalSpy accepted(&r.Receiver(), &CReceiver::connectionAccepted);
        const auto connectFrom = [&r](const char* address) {
            auto s = std::make_unique<QTcpSocket>();
            if (s->bind(QHostAddress(QString::fromLatin1(address))))
                s->connectToHost(QHostAddress::LocalHost, r.Port());
            return s->waitForConnected(5000) ? std::move(s) : nullptr;
        };
        std::unique_ptr<QTcpSocket> first = connectFrom("127.0.0.1");
        QVERIFY(first);
        QTRY_COMPARE(accepted.size(), 1);

        const auto writeAllow = [&r](const QString& allow) {
            r.Folder().WriteSetupIni(QStringLiteral("[App Setup]\nautorun=0\njournal=0\n"
                                                    "allow=%1\nport=%2\n")
                                         .arg(allow)
                                         .arg(r.Port())
                                         .toUtf8());
        };
        writeAllow(QStringLiteral("127.0.0.2, 10.0.0.300"));
        std::unique_ptr<QTcpSocket> second = connectFrom("127.0.0.2");
        QVERIFY(second);
        QTRY_COMPARE(accepted.size(), 2);
        QVERIFY(ReceiverFixture::Send(*second, TestReport().Bytes()));
        QVERIFY(r.WaitForRows(1));
        QTRY_VERIFY(
            r->Notes().value(QStringLiteral("Allow")).contains(QLatin1String("10.0.0.300")));

        std::unique_ptr<QTcpSocket> third = connectFrom("127.0.0.1"); // no longer allowed
        QVERIFY(third);
        QTRY_COMPARE(refused.size(), 1);
        QTRY_COMPARE(third->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(ReceiverFixture::Send(*first, TestReport().Bytes())); // open before the change
        QVERIFY(r.WaitForRows(2));

        writeAllow(QStringLiteral("127.0.0.1"));
        std::unique_ptr<QTcpSocket> fourth = connectFrom("127.0.0.1");
        QVERIFY(fourth);
        QTRY_COMPARE(accepted.size(), 3);
        QVERIFY(ReceiverFixture::Send(*fourth, TestReport().Bytes()));
        QVERIFY(r.WaitForRows(3));
        QTRY_VERIFY(!r->Notes().contains(QStringLiteral("Allow")));
        QCOMPARE(refused.size(), 1);

        // A file caught empty (an editor between truncating and writing it) lets no one more in.
        r.Folder().WriteSetupIni(QByteArray());
        std::unique_ptr<QTcpSocket> fifth = connectFrom("127.0.0.2");
        QVERIFY(fifth);
        QTRY_COMPARE(refused.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
