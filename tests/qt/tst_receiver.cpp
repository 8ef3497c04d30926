// The receiver without a window, under QCoreApplication: a DVR's reports go the whole road
// (the views' signal, the journal, the health) and the operator's acts reach the journal.
#include "ReceiverFixture.h"

#include "intake/DvrHealthMonitor.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtTest>

class TestReceiver : public QObject {
    Q_OBJECT

private slots:
    void runsWithoutAWindow() {
        // Nothing of a window may be needed: no GUI application exists here.
        QVERIFY(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr);
        ReceiverFixture r;
        QVERIFY(r.Started());
        QVERIFY(r.Problems().warnings.isEmpty());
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

    void startProblemsAreTold_data() {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<QString>("warningPart");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("an unreadable allow entry: runs, lets no one in by it")
            << "allow=127.0.0.1,not-an-address\n"
            << true << "not-an-address"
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
        QFETCH(QString, warningPart);
        QFETCH(QString, errorPart);
        LogCapture log; // the settings' warnings are logged too
        ReceiverFixture r(lines);
        QCOMPARE(r.Started(), starts);
        const CReceiver::StartProblems& problems = r.Problems();
        if (warningPart.isEmpty()) {
            QVERIFY(problems.warnings.isEmpty());
        } else {
            QCOMPARE(problems.warnings.size(), 1);
            QVERIFY2(problems.warnings.first().contains(warningPart),
                     qPrintable(problems.warnings.first()));
        }
        QVERIFY2(errorPart.isEmpty() ? problems.error.isEmpty()
                                     : problems.error.contains(errorPart),
                 qPrintable(problems.error));
    }
};

QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
