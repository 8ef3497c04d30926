// The event list's model on its own: rows appended from accepted reports and announced
// to views in batches, the texts the decoders give, the event numbers, the DVR of a row,
// and the password that no view ever gets.
#include "tools/dvrsim/ReportBuilder.h"
#include "ui/EventListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

ReceivedReport Received(std::uint64_t seq, const ReportFields& fields) {
    ReceivedReport r;
    r.report = BuildEventReport(fields);
    r.seq = seq;
    r.peerAddress = {127, 0, 0, 1};
    r.peerPort = 40000;
    return r;
}

ReportFields Fields(const std::string& user, const std::string& password) {
    ReportFields f;
    f.userName = user;
    f.password = password;
    return f;
}

} // namespace

class TestEventListModel : public QObject {
    Q_OBJECT

private slots:
    // Rows are stored at once and reach views at the next turn of the event loop, in
    // batches; the model tester checks every change a view sees.
    void rowsAreAnnouncedInBatches() {
        CEventListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy announced(&model, &CEventListModel::rowsAnnounced);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

        QCOMPARE(model.AppendReport(Received(1, {})), 0);
        QCOMPARE(model.StoredRowCount(), 1);
        QCOMPARE(model.rowCount(), 0); // views learn of it later
        QVERIFY(!model.index(0, 0).isValid());
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.at(0).at(0).toInt(), 0);

        // Rows appended within one turn come as one batch.
        for (std::uint64_t seq = 2; seq <= 4; ++seq)
            QCOMPARE(model.AppendReport(Received(seq, {})), int(seq - 1));
        QCOMPARE(model.rowCount(), 1);
        QTRY_COMPARE(model.rowCount(), 4);
        QCOMPARE(announced.size(), 2);
        QCOMPARE(announced.at(1).at(0).toInt(), 3);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 1); // first new row
        QCOMPARE(inserted.at(1).at(2).toInt(), 3); // last new row

        // A flood: rows keep coming between turns; every one arrives, announced at most
        // every kAnnounceIntervalMs.
        for (int round = 0; round < 50; ++round) {
            for (int i = 0; i < 20; ++i)
                model.AppendReport(Received(model.StoredRowCount() + 1, {}));
            QCoreApplication::processEvents();
        }
        QCOMPARE(model.StoredRowCount(), 1004);
        QTRY_COMPARE(model.rowCount(), 1004);
        QCOMPARE(announced.last().at(0).toInt(), 1003);
        QCOMPARE(model.CellText(1003, kColNo), QStringLiteral("1004"));

        // AnnounceRows tells views at once; with nothing new it says nothing.
        model.AppendReport(Received(1005, {}));
        const qsizetype before = announced.size();
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 1005);
        model.AnnounceRows();
        QCOMPARE(announced.size(), before + 1);
    }

    // Rows that keep coming are announced every kAnnounceIntervalMs; while each batch brings
    // more than a list shows, every kBusyAnnounceIntervalMs.
    void aBusyListIsAnnouncedLessOften_data() {
        QTest::addColumn<int>("rowsPerTurn");
        QTest::addColumn<bool>("busy");
        QTest::newRow("a few rows a turn") << 1 << false;
        QTest::newRow("more rows a turn than any list shows") << 100 << true;
    }
    void aBusyListIsAnnouncedLessOften() {
        QFETCH(int, rowsPerTurn);
        QFETCH(bool, busy);
        CEventListModel model;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        connect(&model, &CEventListModel::rowsAnnounced, this, [&] { at.append(clock.elapsed()); });
        // Long enough for several batches at the slower pace.
        while (clock.elapsed() < 6 * CEventListModel::kBusyAnnounceIntervalMs) {
            for (int i = 0; i < rowsPerTurn; ++i)
                model.AppendReport(Received(model.StoredRowCount() + 1, {}));
            QTest::qWait(10);
        }
        QVERIFY(at.size() >= 4);
        qint64 shortest = std::numeric_limits<qint64>::max();
        for (qsizetype i = 1; i < at.size(); ++i)
            shortest = std::min(shortest, at[i] - at[i - 1]);
        // Timers may fire a little early, never late by more than a loaded machine makes them.
        const int interval =
            busy ? CEventListModel::kBusyAnnounceIntervalMs : CEventListModel::kAnnounceIntervalMs;
        QVERIFY2(shortest >= interval * 9 / 10, qPrintable(QString::number(shortest)));
        if (!busy)
            QVERIFY2(shortest < CEventListModel::kBusyAnnounceIntervalMs * 9 / 10,
                     qPrintable(QString::number(shortest)));
    }

    void passwordOnlyUnderTheSecretRole() {
        CEventListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QString secret = QStringLiteral("Secr3t-pw");
        model.AppendReport(Received(1, Fields("admin", secret.toStdString())));
        model.AnnounceRows();

        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex index = model.index(0, column);
            for (int role = 0; role <= Qt::UserRole + 16; ++role) {
                if (role == CEventListModel::kSecretRole)
                    continue;
                QVERIFY2(!model.data(index, role).toString().contains(secret),
                         qPrintable(QStringLiteral("column %1, role %2").arg(column).arg(role)));
            }
        }
        QCOMPARE(model.data(model.index(0, kColPassword), Qt::DisplayRole), QVariant());
        QCOMPARE(model.data(model.index(0, kColPassword), Qt::AccessibleTextRole), QVariant());
        QCOMPARE(model.data(model.index(0, kColPassword), CEventListModel::kSecretRole).toString(),
                 secret);
        // Only the password cell answers the secret role.
        QCOMPARE(model.data(model.index(0, kColUserName), CEventListModel::kSecretRole),
                 QVariant());
        // The other cells are read out as they are shown.
        QCOMPARE(model.data(model.index(0, kColUserName), Qt::AccessibleTextRole).toString(),
                 QStringLiteral("admin"));
        QCOMPARE(model.headerData(kColPassword, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Password"));
    }

    // "No." is the report's number in this run, which need not start at 1 in this list.
    void rowsFindTheirEventNumber() {
        CEventListModel model;
        model.AppendReport(Received(41, {}));
        model.AppendReport(Received(42, {}));
        model.AppendReport(BuildEventReport({})); // numbered right after the last row
        model.AnnounceRows();
        QCOMPARE(model.data(model.index(0, kColNo), Qt::DisplayRole).toString(),
                 QStringLiteral("41"));
        QCOMPARE(model.data(model.index(2, kColNo), Qt::DisplayRole).toString(),
                 QStringLiteral("43"));
        QCOMPARE(model.RowOfSeq(41), 0);
        QCOMPARE(model.RowOfSeq(43), 2);
        QCOMPARE(model.RowOfSeq(40), -1);
        QCOMPARE(model.RowOfSeq(44), -1);
        QCOMPARE(model.RowOfSeq(0), -1);
        QCOMPARE(model.SeqOfRow(1), quint64(42));

        CEventListModel fresh; // reports without a number start at 1
        fresh.AppendReport(BuildEventReport({}));
        QCOMPARE(fresh.CellText(0, kColNo), QStringLiteral("1"));
        QCOMPARE(fresh.RowOfSeq(1), 0);
    }

    // With a row limit the oldest rows leave as new ones are announced: numbers go on,
    // their texts are forgotten, and acknowledgement still counts every event of the run.
    void rowLimitDropsTheOldestRows() {
        CEventListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetRowLimit(3);
        for (std::uint64_t seq = 1; seq <= 5; ++seq)
            model.AppendReport(Received(seq, Fields("user" + std::to_string(seq), "pw")));
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.CellText(0, kColNo), QStringLiteral("3"));
        QCOMPARE(model.CellText(0, kColUserName), QStringLiteral("user3"));
        QCOMPARE(model.RowOfSeq(2), -1);
        QCOMPARE(model.RowOfSeq(5), 2);
        QCOMPARE(model.UnacknowledgedCount(), quint64(5));

        const std::vector<quint64> acked = model.Acknowledge({0, 2, 2}, 1'781'515'800'000);
        QCOMPARE(acked, (std::vector<quint64>{3, 5}));
        QCOMPARE(model.UnacknowledgedCount(), quint64(3));
        QVERIFY(!model.CellText(0, kColAcknowledged).isEmpty());
        QVERIFY(model.CellText(1, kColAcknowledged).isEmpty());

        model.AppendReport(Received(6, Fields("user6", "pw")));
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.CellText(2, kColUserName), QStringLiteral("user6"));
        QCOMPARE(model.CellText(0, kColUserName), QStringLiteral("user4"));
    }

    // A row keeps its user name and password, either of them or neither, while older rows
    // with the same or other texts leave: a text is forgotten with its last row, not before.
    void rowsKeepTheirTextsWhileOthersLeave() {
        CEventListModel model;
        model.SetRowLimit(16); // a block of 1
        using Texts = std::pair<std::string, std::string>;
        const Texts pairs[] = {
            {"alpha", ""}, {"", "secret"}, {"alpha", "secret"}, {"", ""}, {"beta", "alpha"}};
        std::vector<Texts> sent; // by event number - 1
        for (int round = 0; round < 12; ++round) {
            // A run of one pair now and then, as a DVR's flood brings.
            for (int n = 0; n < 1 + round % 4; ++n) {
                sent.push_back(pairs[(sent.size() + round) % std::size(pairs)]);
                model.AppendReport(
                    Received(sent.size(), Fields(sent.back().first, sent.back().second)));
            }
            model.AnnounceRows();
            for (int row = 0; row < model.StoredRowCount(); ++row) {
                const Texts& expected = sent[model.SeqOfRow(row) - 1];
                QCOMPARE(model.CellText(row, kColUserName), QString::fromStdString(expected.first));
                QCOMPARE(model.CellText(row, kColPassword),
                         QString::fromStdString(expected.second));
            }
        }
        QVERIFY(model.StoredRowCount() < static_cast<int>(sent.size())); // rows have left
    }

    // A large list passes its limit by a block at a time: it never holds more than the
    // limit, and the rows that stay are the newest, numbered on.
    void fullLargeListDropsABlockOfTheOldest() {
        CEventListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetRowLimit(64); // a block of 4
        for (std::uint64_t seq = 1; seq <= 64; ++seq)
            model.AppendReport(Received(seq, {}));
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 64);
        model.AppendReport(Received(65, {}));
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 60);
        QCOMPARE(model.CellText(0, kColNo), QStringLiteral("6"));
        QCOMPARE(model.RowOfSeq(65), 59);
        for (std::uint64_t seq = 66; seq <= 69; ++seq)
            model.AppendReport(Received(seq, {}));
        model.AnnounceRows();
        QCOMPARE(model.rowCount(), 64); // up to the limit again before the next block leaves
    }

    // The DVR to launch for comes from the report's own header fields, not from the
    // connection it arrived on.
    void targetOfRowIsTheReportsDvr() {
        CEventListModel model;
        ReportFields a = Fields("operator", "pa ss");
        a.dvrAddress = {192, 0, 2, 10};
        a.dvrPort = 9000;
        // Full 32-byte fields, without an ending NUL.
        ReportFields b = Fields(std::string(32, 'u'), std::string(32, 'p'));
        b.dvrAddress = {10, 1, 2, 3};
        b.dvrPort = 65535;
        model.AppendReport(Received(7, a));
        model.AppendReport(Received(8, b));

        const LaunchTarget first = model.TargetOfRow(model.RowOfSeq(7));
        QCOMPARE(first.address, std::string("192.0.2.10"));
        QCOMPARE(first.port, std::string("9000"));
        QCOMPARE(first.userName, std::string("operator"));
        QCOMPARE(first.password, std::string("pa ss"));
        const LaunchTarget second = model.TargetOfRow(1);
        QCOMPARE(second.address, std::string("10.1.2.3"));
        QCOMPARE(second.port, std::string("65535"));
        QCOMPARE(second.userName, std::string(32, 'u'));
        QCOMPARE(second.password, std::string(32, 'p'));
        // Stored rows count before any view knows of them.
        QCOMPARE(model.rowCount(), 0);

        const LaunchTarget none = model.TargetOfRow(2);
        QVERIFY(none.address.empty() && none.port.empty() && none.password.empty());
        QVERIFY(model.TargetOfRow(-1).address.empty());
    }

    void cellTextsAsTheDecodersGiveThem_data() {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<quint32>("time");
        QTest::addColumn<quint32>("param1");
        QTest::addColumn<quint32>("param2");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("timeText");
        QTest::addColumn<QString>("information");
        QTest::newRow("a system event with its role")
            << 0x01010001u << 1245067200u << 0u << 0u << "Power On"
            << "2009/06/15 12:00:00"
            << "[Local] Administrator";
        QTest::newRow("a recording event on its channel")
            << 0x07030002u << 1245067200u << 2u << 5u << "Motion Event"
            << "2009/06/15 12:00:00"
            << "3 CH";
        QTest::newRow("an action event with both parameters")
            << 0x05020003u << 0u << 10u << 3u << "Calling"
            << "1970/01/01 00:00:00"
            << "10, 4 CH";
        QTest::newRow("a code no decoder knows leaves the cells empty")
            << 0x00000000u << 1245067200u << 0u << 0u << ""
            << ""
            << "";
    }
    void cellTextsAsTheDecodersGiveThem() {
        QFETCH(quint32, code);
        QFETCH(quint32, time);
        QFETCH(quint32, param1);
        QFETCH(quint32, param2);
        QFETCH(QString, name);
        QFETCH(QString, timeText);
        QFETCH(QString, information);
        ReportFields f;
        f.code = code;
        f.time = time;
        f.param1 = param1;
        f.param2 = param2;
        f.dvrAddress = {192, 168, 0, 10};
        f.dvrPort = 8080;
        // A second row between the reads: each row's texts are its own.
        ReportFields other;
        other.code = 0x01010002; // Power Off
        other.param1 = 1;
        CEventListModel model;
        model.AppendReport(Received(1, f));
        model.AppendReport(Received(2, other));
        model.AnnounceRows();
        auto cell = [&model](int row, int column) {
            return model.data(model.index(row, column), Qt::DisplayRole).toString();
        };
        QCOMPARE(cell(0, kColEventName), name);
        QCOMPARE(cell(1, kColEventName), QStringLiteral("Power Off"));
        QCOMPARE(cell(1, kColInformation), QStringLiteral("[Local] User"));
        QCOMPARE(cell(0, kColTime), timeText);
        QCOMPARE(cell(0, kColInformation), information);
        QCOMPARE(cell(0, kColAddress), QStringLiteral("192.168.0.10"));
        QCOMPARE(cell(0, kColPort), QStringLiteral("8080"));
        QCOMPARE(cell(0, kColUserName), QStringLiteral("admin"));
        QCOMPARE(cell(0, kColDvrModel), QString());
    }

    // Each row's severity by its code, as the table says (built in, or overridden), in its
    // column and as a tint of the row; a new table counts at once.
    void rowsShowTheirSeverity() {
        CEventListModel model;
        for (const std::uint32_t code : {0x01010001u, 0x07030002u, 0x07040004u}) {
            ReportFields fields;
            fields.code = code; // power on, motion, HDD full
            model.AppendReport(Received(model.StoredRowCount() + 1, fields));
        }
        model.AnnounceRows();
        auto cell = [&model](int row, int role) {
            return model.data(model.index(row, kColSeverity), role);
        };
        QCOMPARE(cell(0, Qt::DisplayRole).toString(), QStringLiteral("Info"));
        QCOMPARE(cell(1, Qt::DisplayRole).toString(), QStringLiteral("Alarm"));
        QCOMPARE(cell(2, Qt::DisplayRole).toString(), QStringLiteral("Critical"));
        QVERIFY(!cell(0, Qt::BackgroundRole).isValid()); // info keeps the view's own
        const QColor alarm = cell(1, Qt::BackgroundRole).value<QBrush>().color();
        const QColor critical =
            model.data(model.index(2, kColNo), Qt::BackgroundRole).value<QBrush>().color();
        QVERIFY(alarm.isValid() && critical.isValid() && alarm != critical);
        QVERIFY2(critical.alpha() < 128, "a tint, so the theme's text stays readable");

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        std::vector<std::string> errors;
        model.SetSeverityTable(CSeverityTable::Parse("0x01010001:critical", errors));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(cell(0, Qt::DisplayRole).toString(), QStringLiteral("Critical"));
        QCOMPARE(cell(0, Qt::BackgroundRole).value<QBrush>().color(), critical);
    }

    // The popup's stripe is the hue of the row's tint, and stands out (a contrast of 3:1 at
    // least) against a light and a dark background alike.
    void stripeColoursStandOutOnLightAndDark_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QColor>("background");
        QTest::newRow("alarm on white") << 0x07030002 << QColor(Qt::white);
        QTest::newRow("alarm on dark") << 0x07030002 << QColor(0x2a, 0x2a, 0x2a);
        QTest::newRow("critical on white") << 0x07040004 << QColor(Qt::white);
        QTest::newRow("critical on dark") << 0x07040004 << QColor(0x2a, 0x2a, 0x2a);
    }

    void stripeColoursStandOutOnLightAndDark() {
        QFETCH(int, code);
        QFETCH(QColor, background);
        CEventListModel model;
        ReportFields fields;
        fields.code = static_cast<std::uint32_t>(code);
        model.AppendReport(Received(1, fields));
        model.AnnounceRows();
        const QColor tint =
            model.data(model.index(0, kColNo), Qt::BackgroundRole).value<QBrush>().color();
        const QColor stripe = SeverityStripeColor(model.SeverityOfRow(0));
        QVERIFY(stripe.isValid() && tint.isValid());
        QCOMPARE(stripe.alpha(), 255);
        QVERIFY2(
            std::abs(stripe.hsvHue() - tint.hsvHue()) <= 1,
            qPrintable(QStringLiteral("%1 against %2").arg(stripe.hsvHue()).arg(tint.hsvHue())));
        const auto luminance = [](const QColor& c) {
            const auto linear = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) +
                   0.0722 * linear(c.blueF());
        };
        const double a = luminance(stripe), b = luminance(background);
        const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
        QVERIFY(!SeverityStripeColor(Severity::Info).isValid()); // as info rows keep the view's
    }

    // A row whose autorun launch was held back says so in the Launch column; the others, and
    // a number the list does not hold, change nothing.
    void heldLaunchShowsOnItsRow() {
        CEventListModel model;
        for (int seq = 1; seq <= 5; ++seq)
            model.AppendReport(Received(static_cast<quint64>(seq), ReportFields{}));
        model.AnnounceRows();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        for (const quint64 seq : {4, 2, 3, 3, 9}) // a run filled in from both ends, again, none
            model.MarkLaunchHeld(seq);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed[0][0].value<QModelIndex>(), model.index(3, kColLaunch));
        const auto cells = [&] {
            QStringList texts;
            for (int row = 0; row < model.rowCount(); ++row)
                texts << model.data(model.index(row, kColLaunch), Qt::DisplayRole).toString();
            return texts;
        };
        QCOMPARE(cells(), (QStringList{"", "held", "held", "held", ""}));
        model.MarkLaunchHeld(5);
        model.MarkLaunchHeld(1);
        QCOMPARE(cells(), (QStringList{"held", "held", "held", "held", "held"}));
    }

    // A DVR's name belongs to the address its reports come from (the connection list's), not
    // to the address a report states; a row of an unknown connection has none.
    void dvrNameFollowsTheConnection() {
        CEventListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto from = [](std::uint64_t seq, std::array<std::uint8_t, 4> peer) {
            ReceivedReport r = Received(seq, {}); // all state 127.0.0.1 as their address
            r.peerAddress = peer;
            return r;
        };
        model.AppendReport(from(1, {10, 0, 0, 1}));
        model.AppendReport(from(2, {10, 0, 0, 2}));
        model.AppendReport(from(3, {10, 0, 0, 1}));
        model.AppendReport(BuildEventReport({})); // no connection known
        QTRY_COMPARE(model.rowCount(), 4);
        const auto names = [&model] {
            QStringList cells;
            for (int row = 0; row < model.rowCount(); ++row)
                cells << model.data(model.index(row, kColDvrName), Qt::DisplayRole).toString();
            return cells;
        };
        QCOMPARE(names(), (QStringList{"", "", "", ""}));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.SetDvrNames({{0x0A000001, QStringLiteral("Gate")}});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex(), model.index(0, kColDvrName));
        QCOMPARE(changed[0][1].toModelIndex(), model.index(3, kColDvrName));
        QCOMPARE(names(), (QStringList{"Gate", "", "Gate", ""}));
        QCOMPARE(model.DvrNameOfRow(2), QStringLiteral("Gate"));

        model.SetDvrNames({{0x0A000002, QStringLiteral("Yard")}, {0x7F000001, "Stated"}});
        QCOMPARE(names(), (QStringList{"", "Yard", "", ""}));
        QCOMPARE(model.CellText(1, kColAddress), QStringLiteral("127.0.0.1"));
    }

    void headerTitles() {
        CEventListModel model;
        const QStringList titles = {"No.",        "Event Name",   "Time",      "Information",
                                    "IP Address", "Port",         "User Name", "Password",
                                    "DVR Model",  "Acknowledged", "Severity",  "DVR Name",
                                    "Launch"};
        QCOMPARE(model.columnCount(), titles.size());
        for (int c = 0; c < titles.size(); ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
        // Only Time explains itself: it is the DVR's clock, in UTC, not when the event came.
        for (int c = 0; c < titles.size(); ++c) {
            const QString tip = model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString();
            QCOMPARE(tip.isEmpty(), c != kColTime);
        }
        const QString tip = model.headerData(kColTime, Qt::Horizontal, Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QLatin1String("UTC")) && tip.contains(QLatin1String("DVR")),
                 qPrintable(tip));
        QCOMPARE(model.headerData(0, Qt::Vertical, Qt::DisplayRole), QVariant());
    }
};

QTEST_GUILESS_MAIN(TestEventListModel)
#include "tst_event_list_model.moc"
