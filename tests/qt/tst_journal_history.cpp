// The History tab over a real journal file: paging newest first, the filters and the orders
// as tables of cases, following new records, acknowledging the selected rows and exporting
// what the filter shows. The queries run on the model's own threads: the tests wait for them.
#include "journal/HistoryModel.h"
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace {

ReceivedReport Received(std::uint64_t seq, qint64 receivedMs, const ReportFields& fields) {
    const ReportBytes wire = BuildReport(fields);
    ReceivedReport r;
    std::memcpy(r.report.header.bytes.data(), wire.data(), kHeaderSize);
    std::memcpy(r.report.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize);
    r.seq = seq;
    r.receivedMs = receivedMs;
    r.peerAddress = {127, 0, 0, 1};
    r.peerPort = 40000;
    return r;
}

// Noon in the local time zone, on a whole second. Texts that show seconds only can therefore be
// converted back and compared exactly when a test adds whole minutes.
const qint64 kBase = QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toMSecsSinceEpoch();
constexpr qint64 kMinute = 60'000;

// Thirty records a minute apart: three DVRs in turn, motion and power-on in
// turn, and three user names in runs (admin 0..9, "Guard, Night" 10..24,
// "ÉLODIE" 25..29).
ReportFields SampleFields(int i) {
    static const std::array<std::uint8_t, 4> kDvrs[] = {
        {192, 168, 0, 10}, {192, 168, 0, 100}, {10, 1, 2, 3}};
    ReportFields f;
    f.dvrAddress = kDvrs[i % 3];
    if (i % 2 == 0) {
        f.code = 0x07030002; // Motion Event, "<param1 + 1> CH"
        // Runs through 0..3 over the even records, so the information reads "1 CH" to "4 CH". The
        // value 3, shown as "4 CH", falls on i = 6, 14 and 22.
        f.param1 = static_cast<std::uint32_t>((i / 2) % 4);
    } else {
        f.code = 0x01010001; // Power On, "[Local] Administrator"
    }
    // The two escapes are the UTF-8 bytes of a capital E with an acute accent. The hex escape ends
    // at the L, which is no hex digit, so the literal needs no split.
    f.userName = i < 10 ? "admin" : i < 25 ? "Guard, Night" : "\xc3\x89LODIE";
    // Every sample carries this password, so that the paging test can look for it in the cells and
    // fail if the model ever shows it.
    f.password = "never-stored";
    return f;
}

// Every page and count asked for has come back.
[[nodiscard]] bool Settled(CHistoryModel& model) {
    // Runs the event loop while it waits, which is how the model's results get delivered. Gives up
    // with false after ten seconds, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([&model] { return !model.Busy(); }, 10000);
}

// Waits for the load already under way, then asks for one page at a time until the model has no
// more. Each page must arrive before canFetchMore() is asked again. A timeout ends the loop with
// false.
[[nodiscard]] bool FetchAll(CHistoryModel& model) {
    if (!Settled(model))
        return false;
    while (model.canFetchMore({})) {
        model.fetchMore({});
        if (!Settled(model))
            return false;
    }
    return true;
}

// Statements on the journal's file beside the journal (as another program would).
void Exec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // Opened without SQLITE_OPEN_CREATE: SQLite then refuses a wrong path instead of making a new,
    // empty database there.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The journal has the same file open and may be writing. SQLite retries for up to five seconds
    // before it reports the file as busy.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    QVERIFY2(rc == SQLITE_OK, error ? error : "?");
    sqlite3_close_v2(db);
}

} // namespace

// Qt Test runs each private slot as a test, once per row of its _data() function, with init()
// before and cleanup() after every row. Each case thus gets its own directory and an empty
// journal, and shares nothing with the case before. A test appends records, waits until they are
// written, and only then lets a model or a view read the file.
class TestJournalHistory : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Replacing the old directory object deletes the previous case's files. By then cleanup()
        // has closed the journal that used them.
        m_pDir = std::make_unique<QTemporaryDir>();
        m_strPath = m_pDir->filePath(QStringLiteral("kalvaro.db"));
        CJournal::Options options;
        options.keepDays = 0; // the samples are months old
        m_pJournal = std::make_unique<CJournal>(m_strPath, options);
    }
    // Closes the journal while its directory still exists; the directory itself goes at the next
    // init() or with the test object.
    void cleanup() { m_pJournal.reset(); }

    void pagesNewestFirstWithoutLoadingEverything() {
        // Three records share each receive time: the id keeps their order.
        for (int i = 0; i < 1000; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i / 3, SampleFields(i % 30)));
        // Append() hands the records over and the writing finishes later. Without this wait the
        // model could read a file that holds only some of them.
        QVERIFY(m_pJournal->WaitWritten(5000));
        CHistoryModel model(m_strPath);
        // The model starts loading its first page when it is constructed; no Search() call is
        // needed.
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), CHistoryModel::kDefaultPageSize);
        // Only the first page is loaded so far, so there must be more to fetch. This also requires
        // the default page size to stay below 1000.
        QVERIFY(model.canFetchMore({}));
        QCOMPARE(model.data(model.index(0, kHistNo), Qt::DisplayRole).toString(),
                 QStringLiteral("1000"));
        // The tester fetches pages as it checks them, as a view does.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The tester may already have fetched some pages; this loads the rest, whatever their
        // number.
        QVERIFY(FetchAll(model));
        QCOMPARE(model.rowCount(), 1000);
        QSet<QString> seen;
        for (int row = 0; row < model.rowCount(); ++row) {
            // Newest first: the numbers run down from 1000 without a gap or a repeat.
            QCOMPARE(model.data(model.index(row, kHistNo), Qt::DisplayRole).toString(),
                     QString::number(1000 - row));
            for (int column = 0; column < kHistoryColumnCount; ++column)
                seen << model.data(model.index(row, column), Qt::DisplayRole).toString();
        }
        // The set holds whole cell texts, so this catches a cell that shows exactly the password,
        // in any column and any row.
        QVERIFY(!seen.contains(QStringLiteral("never-stored")));
        for (int column = 0; column < kHistoryColumnCount; ++column)
            QVERIFY(!model.headerData(column, Qt::Horizontal, Qt::DisplayRole)
                         .toString()
                         .contains(QLatin1String("Password")));
        // ISO 8601 with the offset of the local time.
        const QDateTime received = QDateTime::fromMSecsSinceEpoch(kBase + 999 / 3);
        const QString shown = model.data(model.index(0, kHistReceived), Qt::DisplayRole).toString();
        QCOMPARE(QDateTime::fromString(shown, Qt::ISODate).toSecsSinceEpoch(),
                 received.toSecsSinceEpoch());
        // The first 19 characters are the date and time up to the seconds, in local time.
        QCOMPARE(shown.left(19), received.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        // 19 characters of date and time plus six of offset, such as +09:00, make 25. Where the
        // offset is zero the text must still read +00:00, as a Z would make it 20 long.
        QVERIFY2(shown.size() == 25 && (shown[19] == u'+' || shown[19] == u'-'), qPrintable(shown));
        QCOMPARE(model.MatchCount(), 1000);
    }

    // The expected counts follow from SampleFields(): record i has the number i + 1 and arrives i
    // minutes after kBase. Changing the samples means working out these counts again.
    void filters_data() {
        QTest::addColumn<int>("fromMinute"); // -1: open
        QTest::addColumn<int>("toMinute");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("eventName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openOnly");
        QTest::addColumn<int>("severity"); // -1: any
        QTest::addColumn<QString>("overrides");
        QTest::addColumn<int>("matches");
        const QString none;
        QTest::newRow("no filter shows everything")
            << -1 << -1 << none << none << none << false << -1 << none << 30;
        // Records 1 to 12 are acknowledged; motion is an alarm, power on is info.
        QTest::newRow("open only") << -1 << -1 << none << none << none << true << -1 << none << 18;
        // Open are i = 12 to 29; the odd ones among them, 13, 15 ... 29, are power-on records,
        // which makes nine.
        QTest::newRow("open only with an event name")
            << -1 << -1 << none << QStringLiteral("power") << none << true << -1 << none << 9;
        QTest::newRow("severity alarm")
            << -1 << -1 << none << none << none << false << 1 << none << 15;
        QTest::newRow("severity info")
            << -1 << -1 << none << none << none << false << 0 << none << 15;
        QTest::newRow("severity critical: none by the built-in table")
            << -1 << -1 << none << none << none << false << 2 << none << 0;
        // The override raises the power-on code to critical, so the fifteen odd records match. The
        // same search finds nothing in the row above, which has no override.
        QTest::newRow("severity critical by an override")
            << -1 << -1 << none << none << none << false << 2
            << QStringLiteral("0x01010001:critical") << 15;
        // Minutes 0 to 14 with this address leave i = 0, 3, 6, 9 and 12. Of these only 0, 6 and 12
        // are motion, hence alarms.
        QTest::newRow("severity, address and time together")
            << 0 << 14 << QStringLiteral("192.168.0.10") << none << none << false << 1 << none << 3;
        QTest::newRow("an address the journal does not hold")
            << -1 << -1 << QStringLiteral("10.9.9.9") << none << none << false << -1 << none << 0;
        // A record received exactly on either limit counts: i = 10 to 19 gives ten, where leaving
        // out one end would give nine.
        QTest::newRow("time range takes both ends")
            << 10 << 19 << none << none << none << false << -1 << none << 10;
        QTest::newRow("a whole address matches exactly")
            << -1 << -1 << QStringLiteral("192.168.0.10") << none << none << false << -1 << none
            << 10;
        QTest::newRow("a whole address is not a prefix of a longer one")
            << -1 << -1 << QStringLiteral("192.168.0.1") << none << none << false << -1 << none
            << 0;
        QTest::newRow("part of an address matches every DVR it is in")
            << -1 << -1 << QStringLiteral("192.168.0") << none << none << false << -1 << none << 20;
        QTest::newRow("event name in any case")
            << -1 << -1 << none << QStringLiteral("mOtIoN") << none << false << -1 << none << 15;
        QTest::newRow("free text finds the user name")
            << -1 << -1 << none << none << QStringLiteral("guard") << false << -1 << none << 15;
        // The stored name has the capital letter and the search the small one. SQLite's built-in
        // LIKE folds ASCII letters only, so this row fails if the search relies on that alone.
        QTest::newRow("free text folds the case of non-ASCII letters")
            << -1 << -1 << none << none << QStringLiteral("\u00e9lodie") << false << -1 << none
            << 5;
        // The records with param1 = 3, i = 6, 14 and 22.
        QTest::newRow("free text finds the information")
            << -1 << -1 << none << none << QStringLiteral("4 CH") << false << -1 << none << 3;
        QTest::newRow("free text finds the event name")
            << -1 << -1 << none << none << QStringLiteral("power on") << false << -1 << none << 15;
        // Unlike the address field, free text also matches part of an address; these are the ten
        // records with i % 3 == 2.
        QTest::newRow("free text finds the address")
            << -1 << -1 << none << none << QStringLiteral("10.1.2") << false << -1 << none << 10;
        // The quotes must not end an SQL string and the percent sign must not act as a wildcard;
        // either mistake would bring back records.
        QTest::newRow("SQL in a value is only text")
            << -1 << -1 << QStringLiteral("' OR 1=1 --") << none << QStringLiteral("%' OR '1'='1")
            << false << -1 << none << 0;
        // The address leaves i = 2, 5, 8 ... 29, and motion keeps the even ones: 2, 8, 14, 20 and
        // 26.
        QTest::newRow("event name and address together")
            << -1 << -1 << QStringLiteral("10.1.2.3") << QStringLiteral("motion") << none << false
            << -1 << none << 5;
        // Minutes 0 to 9 hold only the admin records; the Guard records start at minute 10.
        QTest::newRow("time range and text that never meet")
            << 0 << 9 << none << none << QStringLiteral("guard") << false << -1 << none << 0;
        // A field with nothing but spaces counts as not filled in; searching for the spaces
        // themselves would lose most records.
        QTest::newRow("blank values filter nothing")
            << -1 << -1 << QStringLiteral("  ") << QStringLiteral(" ") << none << false << -1
            << none << 30;
    }
    // Writes the thirty samples, acknowledges the first twelve, and runs one row's filter through
    // the model in pages of four. The rows and the match count are checked separately.
    void filters() {
        QFETCH(int, fromMinute);
        QFETCH(int, toMinute);
        QFETCH(QString, address);
        QFETCH(QString, eventName);
        QFETCH(QString, text);
        QFETCH(bool, openOnly);
        QFETCH(int, severity);
        QFETCH(QString, overrides);
        QFETCH(int, matches);
        for (int i = 0; i < 30; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        std::vector<std::int64_t> acknowledged;
        // An id combines the run and the sequence number, so it has to be made with the RunId() of
        // the journal that took the records.
        for (std::uint64_t seq = 1; seq <= 12; ++seq)
            acknowledged.push_back(JournalRecordId(m_pJournal->RunId(), seq));
        m_pJournal->AcknowledgeIds(acknowledged, kBase + 3'600'000);
        // Acknowledgements are written later too, like the records. The model must not search
        // before they are in the file, or the open-only counts come out too high.
        QVERIFY(m_pJournal->WaitWritten(5000));

        CHistoryModel model(m_strPath);
        std::vector<std::string> errors;
        model.SetSeverityTable(CSeverityTable::Parse(overrides.toStdString(), errors));
        // A mistake in a row's override text shows up here, not as a puzzling wrong count further
        // down.
        QVERIFY(errors.empty());
        model.SetPageSize(4); // every case pages through its matches
        CHistoryFilter filter;
        // A limit of -1 leaves the field unset, which means open on that side. Minute 0 is a real
        // limit, hence >= and not >.
        if (fromMinute >= 0)
            filter.fromMs = kBase + fromMinute * kMinute;
        if (toMinute >= 0)
            filter.toMs = kBase + toMinute * kMinute;
        filter.address = address;
        filter.eventName = eventName;
        filter.text = text;
        filter.openOnly = openOnly;
        // The numbers in the table are the Severity values themselves: 0 info, 1 alarm, 2
        // critical. With -1 the filter has no severity at all.
        if (severity >= 0)
            filter.severity = static_cast<Severity>(severity);
        model.Search(filter);
        QVERIFY(Settled(model));
        // Attached after the search: Qt 6.4's tester fetches more from its modelReset
        // handler while it still counts the reset as in flight.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(FetchAll(model));
        // rowCount() is what the pages delivered, MatchCount() what the model counted for the
        // filter. They agree only once every page is in.
        QCOMPARE(model.rowCount(), matches);
        QCOMPARE(model.MatchCount(), matches);
        QVERIFY(model.Error().isEmpty());
        QSet<QString> numbers;
        for (int row = 0; row < model.rowCount(); ++row)
            numbers << model.data(model.index(row, kHistNo), Qt::DisplayRole).toString();
        // A set drops repeats, so a record delivered by two pages would make it smaller than the
        // number of matches.
        QCOMPARE(numbers.size(), matches);
    }

    void followsNewRecordsAtTheTop() {
        for (int i = 0; i < 8; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        CHistoryModel model(m_strPath);
        model.SetPageSize(5);
        model.Search({});
        // Rows 8 down to 4 are shown now; records 3 to 1 wait on the next page.
        QVERIFY(Settled(model));
        // No model tester here: it fetches every page whenever rows come, and
        // this test counts what Refresh alone adds.
        QCOMPARE(model.rowCount(), 5);

        for (int i = 8; i < 11; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        // The model does not notice new records by itself here; Refresh() asks for those newer
        // than the top row.
        model.Refresh();
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), 8); // three on top of the five shown
        QCOMPARE(model.data(model.index(0, kHistNo), Qt::DisplayRole).toString(),
                 QStringLiteral("11"));
        // The former top row has moved down by exactly three, so the new rows went in above it and
        // the old ones were kept.
        QCOMPARE(model.data(model.index(3, kHistNo), Qt::DisplayRole).toString(),
                 QStringLiteral("8"));
        model.Refresh();
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), 8); // nothing new, nothing added

        // More than a page at once: the newest page again.
        for (int i = 11; i < 30; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        model.Refresh();
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.data(model.index(0, kHistNo), Qt::DisplayRole).toString(),
                 QStringLiteral("30"));
        // After starting over, the older records must still be reachable by paging, including
        // those shown before.
        QVERIFY(FetchAll(model));
        QCOMPARE(model.rowCount(), 30);
    }

    // Drives the widgets as a user would: select, Acknowledge, type a filter, Export.
    void viewAcknowledgesTheSelectedRowsAndExportsTheFilter() {
        for (int i = 0; i < 12; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        CHistoryView view(*m_pJournal);
        view.resize(1200, 600);
        view.show();
        QVERIFY(Settled(view.Model()));
        QCOMPARE(view.Model().rowCount(), 12);

        view.Table().selectRow(0);
        // Adds the third row to the selection; a second selectRow() could replace the first. Row 1
        // between them stays unselected, to show that Acknowledge leaves it alone.
        view.Table().selectionModel()->select(
            view.Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        auto* acknowledge = Button(view, QStringLiteral("Acknowledge"));
        QVERIFY(acknowledge);
        QTest::mouseClick(acknowledge, Qt::LeftButton);
        const auto ackText = [&view](int row) {
            return view.Model()
                .data(view.Model().index(row, kHistAcknowledged), Qt::DisplayRole)
                .toString();
        };
        // The click does not wait for the journal's write or for the model to show it, so this
        // polls while the event loop runs.
        QTRY_VERIFY(!ackText(0).isEmpty() && !ackText(2).isEmpty());
        QVERIFY(ackText(1).isEmpty());

        // The filter bar's free text, then Export: the matching records, oldest first.
        const QList<QLineEdit*> edits = view.findChildren<QLineEdit*>();
        // The bar has more than one line edit; the placeholder text tells this one apart.
        QLineEdit* text = nullptr;
        for (QLineEdit* e : edits)
            if (e->placeholderText() == QLatin1String("Any text"))
                text = e;
        QVERIFY(text);
        QTest::keyClicks(text, QStringLiteral("guard"));
        QTest::keyClick(text, Qt::Key_Return);
        QVERIFY(Settled(view.Model()));
        QCOMPARE(view.Model().rowCount(), 2); // records 11 and 12
        const QString csv = m_pDir->filePath(QStringLiteral("history.csv"));
        // Stands in for the file dialog, which would wait for a user.
        view.SetExportPathChooser([csv] { return csv; });
        QSignalSpy exported(&view, &CHistoryView::exported);
        QTest::mouseClick(Button(view, QStringLiteral("Export...")), Qt::LeftButton);
        // Checked without waiting: the export has to be finished, and the signal sent, by the time
        // the click returns.
        QCOMPARE(exported.count(), 1);
        // The signal's first argument tells whether the export worked; the second is printed as
        // the reason if it did not.
        QVERIFY2(exported[0][0].toBool(), qPrintable(exported[0][1].toString()));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Each line ends in CRLF, so splitting at the line feed leaves an empty fourth piece after
        // the last record.
        QCOMPARE(lines.size(), 4); // header, two records, nothing after the last CRLF
        QVERIFY2(lines[1].startsWith("11,Motion Event,"), lines[1].constData());
        QVERIFY2(lines[2].startsWith("12,Power On,"), lines[2].constData());
        // The name contains a comma, so the field has to be quoted or it would split into two
        // columns.
        QVERIFY(lines[1].contains(",\"Guard, Night\","));
    }

    // Every column sorts the whole journal both ways, across pages of 4 with ties between
    // them: each record once, in the column's order, ties newest (or oldest) first.
    void sortsByAnyColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        // Thirteen columns in two directions make 26 cases. A column added to the model is tested
        // only once it is listed here.
        for (const int column :
             {int(kHistNo), int(kHistEventName), int(kHistTime), int(kHistInformation),
              int(kHistAddress), int(kHistUserName), int(kHistReceived), int(kHistAcknowledged),
              int(kHistSeverity), int(kHistDvrName), int(kHistRef), int(kHistAcknowledgedBy),
              int(kHistNote)}) {
            for (const bool ascending : {true, false})
                QTest::addRow("column %d %s", column, ascending ? "ascending" : "descending")
                    << column << ascending;
        }
    }
    // Spreads thirty records over two runs, sorts by one column, and compares each row with the
    // one above. The expected order is worked out from the shown text, not taken from the model.
    void sortsByAnyColumn() {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        // Two runs: the No. repeats, the Ref does not.
        for (int i = 0; i < 15; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        m_pJournal->AcknowledgeIds(
            {JournalRecordId(m_pJournal->RunId(), 2), JournalRecordId(m_pJournal->RunId(), 5)},
            kBase + 3'600'000);
        QVERIFY(m_pJournal->WaitWritten(5000));
        // Closes the first journal before the second is made. Assigning directly would construct
        // the new one while the old still had the file open.
        m_pJournal.reset();
        CJournal::Options options;
        options.keepDays = 0;
        m_pJournal = std::make_unique<CJournal>(m_strPath, options);
        // The sequence numbers start at 1 again: i = 15 becomes 1 and i = 29 becomes 15.
        for (int i = 15; i < 30; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i - 14), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        m_pJournal->AcknowledgeIds({JournalRecordId(m_pJournal->RunId(), 3)}, kBase + 7'200'000);
        QVERIFY(m_pJournal->WaitWritten(5000));
        Exec(m_strPath, "INSERT INTO dvr_names VALUES(2130706433, 'Gate');"
                        "UPDATE events SET ack_by = 'kim', ack_note = 'checked' WHERE ack > 0");

        CHistoryModel model(m_strPath);
        model.SetPageSize(4);
        QVERIFY(Settled(model));
        // Sorting has to query the journal again: only the first four rows are loaded, and
        // ordering just those would be wrong.
        model.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        QVERIFY(FetchAll(model));
        QCOMPARE(model.rowCount(), 30);
        QSet<QString> refs;
        // Turns a cell's text into a value that compares in the column's order. As text, No. "10"
        // would come before "9".
        const auto key = [&model, column](int row) -> QVariant {
            const QString text = model.data(model.index(row, column), Qt::DisplayRole).toString();
            switch (column) {
            case kHistNo:
                return text.toInt();
            case kHistAddress: {
                const QStringList parts = text.split(u'.');
                return (parts[0].toUInt() << 24) | (parts[1].toUInt() << 16) |
                       (parts[2].toUInt() << 8) | parts[3].toUInt();
            }
            // The position in this list is the rank: Info 0, Alarm 1, Critical 2. By the alphabet
            // Alarm would come before Info.
            case kHistSeverity:
                return QStringList{QStringLiteral("Info"), QStringLiteral("Alarm"),
                                   QStringLiteral("Critical")}
                    .indexOf(text);
            // The text is run, dash, sequence number. The run goes into the upper 32 bits, so 2-3
            // becomes 2 * 2^32 + 3 and follows every record of run 1.
            case kHistRef:
                return (text.section(u'-', 0, 0).toLongLong() << 32) +
                       text.section(u'-', 1).toLongLong();
            // Other columns compare by character code: "Guard, Night" before "admin", and the
            // accented capital after both. Blank cells come first when ascending.
            default:
                return text;
            }
        };
        // Seconds are precise enough to order ties, as the samples arrive a minute apart.
        const auto received = [&model](int row) {
            return QDateTime::fromString(
                       model.data(model.index(row, kHistReceived), Qt::DisplayRole).toString(),
                       Qt::ISODate)
                .toMSecsSinceEpoch();
        };
        for (int row = 0; row < model.rowCount(); ++row) {
            refs << model.data(model.index(row, kHistRef), Qt::DisplayRole).toString();
            if (row == 0)
                continue;
            const QVariant a = key(row - 1), b = key(row);
            const int order = QVariant::compare(a, b) == QPartialOrdering::Less      ? -1
                              : QVariant::compare(a, b) == QPartialOrdering::Greater ? 1
                                                                                     : 0;
            QVERIFY2(
                ascending ? order <= 0 : order >= 0,
                qPrintable(
                    QStringLiteral("row %1: %2 then %3").arg(row).arg(a.toString(), b.toString())));
            // Equal keys must follow the receive time in the same direction as the sort. Without
            // such a fixed order, rows that tie could repeat or go missing between pages.
            if (order == 0)
                QVERIFY2(ascending ? received(row - 1) <= received(row)
                                   : received(row - 1) >= received(row),
                         qPrintable(QStringLiteral("tie at row %1").arg(row)));
        }
        // Counted by Ref because No. has only fifteen different values over the two runs.
        QCOMPARE(refs.size(), 30); // each record once, also across the runs
    }

    // The columns the journal adds, from a real file: who acknowledged and why, the DVR's name,
    // the reference across runs, the severity; the DVR's time is labelled as UTC.
    void showsTheJournalsColumns() {
        // Sequence number 7 for the only record, so that the reference cannot be mistaken for a
        // row number or a count.
        m_pJournal->Append(Received(7, kBase, SampleFields(0)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        m_pJournal->AcknowledgeIds({JournalRecordId(m_pJournal->RunId(), 7)}, kBase + kMinute);
        QVERIFY(m_pJournal->WaitWritten(5000));
        // Run after the record is written, as the UPDATE needs a row to change, and before the
        // model is made, so that its first load already finds these values.
        Exec(m_strPath, "INSERT INTO dvr_names VALUES(2130706433, 'Loading bay');"
                        "UPDATE events SET ack_by = 'Park', ack_note = 'cat on the ramp'");
        CHistoryModel model(m_strPath);
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), 1);
        const auto cell = [&model](int column) {
            return model.data(model.index(0, column), Qt::DisplayRole).toString();
        };
        const auto header = [&model](int column) {
            return model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        };
        QCOMPARE(header(kHistTime), QStringLiteral("Time (UTC)"));
        const QStringList added{header(kHistSeverity), header(kHistDvrName), header(kHistRef),
                                header(kHistAcknowledgedBy), header(kHistNote)};
        QCOMPARE(added, (QStringList{QStringLiteral("Severity"), QStringLiteral("DVR Name"),
                                     QStringLiteral("Ref"), QStringLiteral("Acknowledged by"),
                                     QStringLiteral("Note")}));
        QCOMPARE(cell(kHistSeverity), QStringLiteral("Alarm")); // motion
        QCOMPARE(cell(kHistDvrName), QStringLiteral("Loading bay"));
        // The reference is the run's id, a dash and the sequence number.
        QCOMPARE(cell(kHistRef), QStringLiteral("%1-7").arg(m_pJournal->RunId()));
        QCOMPARE(cell(kHistAcknowledgedBy), QStringLiteral("Park"));
        QCOMPARE(cell(kHistNote), QStringLiteral("cat on the ramp"));
        // The acknowledgement time is a whole second, so nothing is lost by the text leaving out
        // milliseconds.
        QCOMPARE(QDateTime::fromString(cell(kHistAcknowledged), Qt::ISODate).toMSecsSinceEpoch(),
                 kBase + kMinute);
    }

    // A search answers through the event loop, not inside the call; a search overtaken by a
    // newer one never shows.
    void searchesOffTheWindowsThread() {
        for (int i = 0; i < 30; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        CHistoryModel model(m_strPath);
        QVERIFY(Settled(model));
        QCOMPARE(model.rowCount(), 30);
        // Attached after the first load has settled, so that load is not counted.
        QSignalSpy searched(&model, &CHistoryModel::searched);
        CHistoryFilter guard;
        guard.text = QStringLiteral("guard");
        CHistoryFilter elodie;
        elodie.text = QStringLiteral("élodie");
        model.Search(guard);
        model.Search(elodie);
        // The event loop has not run since the two calls, so no result can have been delivered
        // yet.
        QCOMPARE(model.rowCount(), 30); // still the rows before: nothing was read here
        QVERIFY(Settled(model));
        QCOMPARE(searched.count(), 1); // only the newer search's page
        // Five ÉLODIE records; the overtaken search would have shown fifteen.
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.MatchCount(), 5);
    }

    // At the start after runs that left alarms open, History shows the open ones; after runs
    // that left none, everything.
    void opensOnTheOpenAlarmsOfEarlierRuns_data() {
        QTest::addColumn<int>("acknowledgedOfFive");
        QTest::addColumn<bool>("openOnly");
        // With openOnly set, this counts only the open records of the earlier run; the view shows
        // one more, from the current run. Otherwise it is all the rows, 5 + 1 = 6.
        QTest::addColumn<int>("rows");
        QTest::newRow("three left open") << 2 << true << 3;
        QTest::newRow("none left open") << 5 << false << 6;
    }
    void opensOnTheOpenAlarmsOfEarlierRuns() {
        QFETCH(int, acknowledgedOfFive);
        QFETCH(bool, openOnly);
        QFETCH(int, rows);
        for (int i = 0; i < 5; ++i)
            m_pJournal->Append(
                Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute, SampleFields(i)));
        QVERIFY(m_pJournal->WaitWritten(5000));
        std::vector<std::int64_t> ids;
        for (int seq = 1; seq <= acknowledgedOfFive; ++seq)
            ids.push_back(JournalRecordId(m_pJournal->RunId(), static_cast<std::uint64_t>(seq)));
        m_pJournal->AcknowledgeIds(ids, kBase + 3'600'000);
        QVERIFY(m_pJournal->WaitWritten(5000));
        // Ends the first run; the next journal on the same file gets a new run id, which makes the
        // five records those of an earlier run.
        m_pJournal.reset();
        CJournal::Options options;
        options.keepDays = 0;
        m_pJournal = std::make_unique<CJournal>(m_strPath, options);
        // This run's own open record is no alarm of an earlier run.
        m_pJournal->Append(Received(1, kBase + 10 * kMinute, SampleFields(5)));
        QVERIFY(m_pJournal->WaitWritten(5000));

        CHistoryView view(*m_pJournal);
        view.resize(1200, 600);
        view.show();
        QCheckBox* open = CheckBox(view, QStringLiteral("Open only"));
        QVERIFY(open);
        // The box is polled because the view may set it only after show(), once it knows whether
        // earlier runs left anything open.
        QTRY_COMPARE(open->isChecked(), openOnly);
        QVERIFY(Settled(view.Model()));
        QTRY_COMPARE(view.Model().rowCount(), openOnly ? rows + 1 : rows);
        if (!openOnly)
            return;
        // Acknowledged from there, sorted by event name: the record of the earlier run closes.
        view.Table().sortByColumn(kHistEventName, Qt::AscendingOrder);
        QVERIFY(Settled(view.Model()));
        int row = 0;
        // Skips this run's own record, wherever the sort has put it. Three of the four rows belong
        // to the earlier run, so the loop finds one.
        while (JournalRunOf(view.Model().RecordId(row)) == m_pJournal->RunId())
            ++row;
        // Remembered by id, since row numbers change as soon as the list is read again.
        const qint64 id = view.Model().RecordId(row);
        view.Table().selectRow(row);
        QTest::mouseClick(Button(view, QStringLiteral("Acknowledge")), Qt::LeftButton);
        // The new search must not overtake the write, or it would still find the record open.
        QVERIFY(m_pJournal->WaitWritten(5000));
        view.OnSearch();
        QVERIFY(Settled(view.Model()));
        QCOMPARE(view.Model().MatchCount(), rows); // one fewer open, this run's one still open
        for (int r = 0; r < view.Model().rowCount(); ++r)
            QVERIFY(view.Model().RecordId(r) != id);
    }

    // The filter bar: Return in a time field searches; the severity choice filters; the count
    // is the number with the locale's grouping.
    void barSearchesOnReturnAndCountsInFull() {
        // Set before the view exists, so that the count is grouped with a comma on any machine.
        // The system's locale is put back at the end.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        std::vector<ReceivedReport> reports;
        for (int i = 0; i < 1234; ++i)
            reports.push_back(Received(static_cast<std::uint64_t>(i + 1), kBase + i * kMinute,
                                       SampleFields(i % 30)));
        m_pJournal->Append(ReportSpan(reports.data(), reports.size()));
        QVERIFY(m_pJournal->WaitWritten(5000));
        CHistoryView view(*m_pJournal);
        view.resize(1200, 600);
        view.show();
        QVERIFY(Settled(view.Model()));
        QLabel* count = nullptr;
        // The count label is recognised by its text, so this works only after the first count has
        // arrived. The pointer is kept and read again after later searches.
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text().contains(QLatin1String("record")))
                count = label;
        QVERIFY(count);
        QCOMPARE(count->text(), QStringLiteral("1,234 record(s)"));

        auto* from = view.findChildren<QDateTimeEdit*>().value(0);
        QVERIFY(from);
        CheckBox(view, QStringLiteral("From"))->setChecked(true);
        // Records i = 1230 to 1233 are at or after this minute, which makes four.
        from->setDateTime(QDateTime::fromMSecsSinceEpoch(kBase + 1230 * kMinute));
        QTest::keyClick(from, Qt::Key_Return);
        QVERIFY(Settled(view.Model()));
        QCOMPARE(view.Model().rowCount(), 4);
        QCOMPARE(count->text(), QStringLiteral("4 record(s)"));

        auto* severity = view.findChild<QComboBox*>();
        QVERIFY(severity);
        severity->setCurrentIndex(severity->findText(QStringLiteral("Alarm")));
        QTest::mouseClick(Button(view, QStringLiteral("Search")), Qt::LeftButton);
        QVERIFY(Settled(view.Model()));
        // 1230 is a multiple of 30, so the four records use samples 0 to 3; the even ones, 0 and
        // 2, are motion and so alarms.
        QCOMPARE(view.Model().rowCount(), 2); // the motion records of the four
        QLocale::setDefault(QLocale::system());
    }

private:
    // Compares the full label and returns the first match, or null if there is none. A mnemonic's
    // & would be part of the text and has to be given too.
    static QCheckBox* CheckBox(QWidget& parent, const QString& text) {
        for (QCheckBox* b : parent.findChildren<QCheckBox*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    static QPushButton* Button(QWidget& parent, const QString& text) {
        for (QPushButton* b : parent.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The journal is declared after the directory and so destroyed before it: the file is closed
    // before its folder is removed.
    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strPath;
    std::unique_ptr<CJournal> m_pJournal;
};

// QTEST_MAIN supplies the application object that the widgets need. The .moc include below is
// required because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestJournalHistory)
#include "tst_journal_history.moc"
