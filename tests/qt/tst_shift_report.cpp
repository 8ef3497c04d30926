// The shift report from a real journal file whose handling columns and tables the test writes
// itself: the real program's --shift-report (the PDF read back with pdftotext), its refusals,
// History's Shift Report button through its two dialogs; and the handling columns of the
// program's CSV export from the same file.
#include "journal/HistoryView.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "journal/ShiftReport.h"
#include "journal/ShiftReportDialog.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// Both ends are in local time, as are the values At() makes, so the span and the records move
// together in whatever time zone the test runs. The command-line tests spell the same two times
// out as text and must be changed with these.
const QDateTime kSince(QDate(2026, 12, 18), QTime(7, 0));
const QDateTime kUntil(QDate(2026, 12, 18), QTime(19, 0));

qint64 At(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 12, 18), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

constexpr std::uint32_t kGate = 0x0A000001;      // 10.0.0.1 "Gate North"
constexpr std::uint32_t kYard = 0x0A000002;      // 10.0.0.2, no name
constexpr std::uint32_t kDock = 0x0A000003;      // 10.0.0.3 "Loading Dock"
constexpr std::uint32_t kVideoLoss = 0x0704000c; // Video Disconnect: critical
constexpr std::uint32_t kMotion = 0x07030002;    // Motion Event: alarm
constexpr std::uint32_t kPowerOn = 0x01010001;   // Power On: info, alarm by the setting below
constexpr std::uint32_t kLogIn = 0x01010020;     // Log in: info

// A row of the fixture. The optional members come last so that a record nobody acknowledged can
// stop after its code, and they become NULL columns in WriteJournal.
struct Event {
    // Counts within the run; together with kRun it makes the record's id and the reference the
    // report prints, such as 3-4.
    std::uint64_t seq;
    qint64 receivedMs;
    std::uint32_t peer;
    std::uint32_t code;
    qint64 ackMs = 0; // 0: not acknowledged
    const char* by = nullptr;
    // A null pointer and an empty string differ here: record 11 has an empty note and is stored
    // with empty text, while record 12 gets NULL.
    const char* note = nullptr;
    // Stored as launch = 1. Records 5 and 10 set it, which gives the two launches held back that
    // the report must count.
    bool held = false;
};

// Run 3 of the journal. Inside 07:00..19:00: Gate North 3 video losses and 2 motions, the yard
// 5 motions and 3 log-ins, the dock 1 video loss and 4 power-ons. Around them, records just
// outside the span (one of them acknowledged inside it).
const Event kEvents[] = {
    {1, At(6, 59, 59), kGate, kVideoLoss, At(7, 10), "kim", "Before the shift, cleared after"},
    {2, At(6, 30), kYard, kMotion},
    {3, At(7, 0), kGate, kVideoLoss, At(7, 20), "kim", "Cable replaced"},
    {4, At(7, 5), kGate, kVideoLoss},
    {5, At(8, 0), kGate, kVideoLoss, 0, nullptr, nullptr, true},
    {6, At(8, 1), kGate, kMotion, At(8, 30), "lee", "Cat on the fence"},
    {7, At(8, 2), kGate, kMotion, At(19, 30), "lee", "After the shift"},
    {8, At(9, 0), kYard, kMotion},
    {9, At(9, 1), kYard, kMotion},
    {10, At(9, 2), kYard, kMotion, 0, nullptr, nullptr, true},
    {11, At(9, 3), kYard, kMotion, At(9, 4), "park", ""},
    {12, At(9, 5), kYard, kMotion},
    {13, At(10, 0), kYard, kLogIn, At(10, 1), "park", "Technician"},
    {14, At(10, 2), kYard, kLogIn, At(10, 3), "park", "Technician"},
    {15, At(11, 0), kDock, kVideoLoss},
    {16, At(12, 0), kDock, kPowerOn},
    {17, At(12, 1), kDock, kPowerOn},
    {18, At(12, 2), kDock, kPowerOn, At(12, 5), "kim", "Restarted after the power cut"},
    {19, At(12, 3), kDock, kPowerOn},
    {20, At(18, 59, 59), kYard, kLogIn, At(18, 59, 59), "lee", "Last one"},
    {21, At(19, 0), kGate, kVideoLoss}, // the end of the span is not in it
};
// The first half of each reference. The bounded-list test puts its extra records in run kRun + 1
// so that their ids stay apart from these.
constexpr std::int64_t kRun = 3;

// Runs all the statements of a semicolon-separated string. A failure marks the running test as
// failed but returns from this helper alone, not from its caller.
void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    QVERIFY2(sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK, message);
}

// A schema-2 journal made by the program, then the records and the handling written into it
// directly, as the program's other parts write them.
void WriteJournal(const QString& path) {
    { CJournal journal(path); }
    // The CJournal above has made the tables and has been destroyed by its own braces before this
    // second connection opens the file.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // A failing QCOMPARE returns from the function at once, so the close is tied to the scope and
    // not to reaching the last line.
    const auto close = qScopeGuard([db] { sqlite3_close(db); });
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    // The port is a literal, so the parameter numbers run one behind the columns after peer:
    // report is the fifth column but parameter 4, and launch is parameter 8.
    QCOMPARE(sqlite3_prepare_v2(db,
                                "INSERT INTO events(id, received, peer, port, report, ack, ack_by,"
                                " ack_note, launch) VALUES(?, ?, ?, 40000, ?, ?, ?, ?, ?)",
                                -1, &insert, nullptr),
             SQLITE_OK);
    for (const Event& e : kEvents) {
        // Only the code and the address are filled in. The report's own time keeps its default,
        // which is why the CSV test expects the 1970 epoch under Time (UTC).
        ReportFields fields;
        fields.code = e.code;
        fields.dvrAddress = AddressFromValue(e.peer);
        const StoredReport stored = StoreReport(BuildEventReport(fields));
        sqlite3_bind_int64(insert, 1, JournalRecordId(kRun, e.seq));
        sqlite3_bind_int64(insert, 2, e.receivedMs);
        sqlite3_bind_int64(insert, 3, e.peer);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on
        // stored, which goes away at the end of each pass.
        sqlite3_bind_blob(insert, 4, stored.bytes.data(), static_cast<int>(stored.length),
                          SQLITE_TRANSIENT);
        // Every optional column is bound on every pass, to NULL if need be, because sqlite3_reset
        // keeps old bindings. Without the NULL branches record 4 would inherit the time, the name
        // and the note of record 3 and count as acknowledged.
        e.ackMs ? sqlite3_bind_int64(insert, 5, e.ackMs) : sqlite3_bind_null(insert, 5);
        e.by ? sqlite3_bind_text(insert, 6, e.by, -1, SQLITE_TRANSIENT)
             : sqlite3_bind_null(insert, 6);
        // The test is on the pointer and not on the length, so an empty note is still bound as
        // text.
        e.note ? sqlite3_bind_text(insert, 7, e.note, -1, SQLITE_TRANSIENT)
               : sqlite3_bind_null(insert, 7);
        e.held ? sqlite3_bind_int(insert, 8, 1) : sqlite3_bind_null(insert, 8);
        QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
        // A statement that has been stepped must be reset before it takes new bindings; otherwise
        // the binds of the next pass are refused.
        sqlite3_reset(insert);
    }
    // This has to come before the guard's sqlite3_close, which refuses to close a connection that
    // still has a prepared statement.
    sqlite3_finalize(insert);
    // Each arg() fills every occurrence of the lowest marker left, so the calls must follow the
    // order %1 to %8. The dock's value goes in twice, for its name and for its silence. The yard
    // gets no name row, and the report and the CSV are both checked for that empty name.
    const QByteArray rest =
        QStringLiteral(
            "INSERT INTO dvr_names(peer, name) VALUES(%1, 'Gate North'), (%2, 'Loading Dock');"
            "INSERT INTO silences(peer, last_report, told, ack, ack_by, ack_note)"
            " VALUES(%3, %4, %5, %6, 'lee', 'Power cut at the yard'),"
            " (%2, %7, %8, NULL, NULL, NULL);")
            .arg(kGate)
            .arg(kDock)
            .arg(kYard)
            .arg(At(13, 0))
            .arg(At(13, 10))
            .arg(At(13, 40))
            .arg(At(20, 0))
            .arg(At(20, 10)) // told after the span
            .toUtf8();
    Exec(db, rest.constData());
    Exec(db, "COMMIT");
}

QString PdfText(const QString& pdf) {
    QProcess pdftotext;
    // The -layout option keeps the cells of a table row on one text line, which the row checks
    // depend on, and the final dash sends the text to standard output.
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A failure comes back as text instead of stopping here. It then matches none of the expected
    // lines, and CheckReportText prints it with its warning. A pdftotext that cannot be started
    // takes this path too.
    if (!pdftotext.waitForFinished(20000) || pdftotext.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") +
               QString::fromLocal8Bit(pdftotext.readAllStandardError());
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The lines of the text, their runs of spaces made one, for matching table rows.
QStringList Lines(const QString& text) {
    QStringList lines;
    // simplified() also trims both ends, so a row reads as its cells with one space between them.
    // An empty cell leaves no trace: the yard's row goes straight from its address to its count of
    // events.
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << line.simplified();
    return lines;
}

// The figures the journal holds for the span, as the report's text must show them.
void CheckReportText(const QString& text) {
    // Shared by the command-line test and the History test, so both ways of making the report must
    // give the same figures. Both call it as their last step, since a failed check in here returns
    // only to them.
    const QStringList lines = Lines(text);
    // Compares whole lines, so a figure cannot pass as part of a longer one: "Events 18" does not
    // match "Events 180". The full text is logged because QVERIFY itself would show only the
    // expression.
    const auto has = [&lines, &text](const QString& line) {
        if (lines.contains(line))
            return true;
        qWarning().noquote() << "missing line:" << line << "\nin:\n" << text;
        return false;
    };
    // For rows where only the first cells are pinned down and the rest of the line is left open.
    const auto startsWith = [&lines, &text](const QString& start) {
        for (const QString& line : lines)
            if (line.startsWith(start))
                return true;
        qWarning().noquote() << "no line starts with:" << start << "\nin:\n" << text;
        return false;
    };
    // Qt writes no offset for a plain local time in ISO format. Converting to a fixed offset first
    // adds it, so in a zone nine hours ahead the start ends in 07:00:00+09:00.
    QVERIFY(has(QStringLiteral("From %1 to %2")
                    .arg(kSince.toOffsetFromUtc(kSince.offsetFromUtc()).toString(Qt::ISODate),
                         kUntil.toOffsetFromUtc(kUntil.offsetFromUtc()).toString(Qt::ISODate))));
    // 18 events in the span, 10 of them not acknowledged (4, 5, 8, 9, 10, 12, 15, 16, 17, 19).
    QVERIFY(has(QStringLiteral("Events 18")));
    // Record 7 was acknowledged at 19:30, after the span, and still does not count as open. Of the
    // 18 events, 3, 6, 7, 11, 13, 14, 18 and 20 are acknowledged, which leaves 10.
    QVERIFY(has(QStringLiteral("Not acknowledged 10")));
    // Acknowledged inside the span: 1 (received before it), 3, 6, 11, 13, 14, 18, 20.
    QVERIFY(has(QStringLiteral("Acknowledgements 8")));
    // The yard's silence was told at 13:10, inside the span; the dock's was told at 20:10, after
    // it.
    QVERIFY(has(QStringLiteral("DVRs gone silent 1")));
    QVERIFY(has(QStringLiteral("Launches held back 2")));
    // By severity, Power On an alarm by the folder's setting.
    QVERIFY(has(QStringLiteral("Critical 4 3")));
    // The 11 are 2 motions at the gate, 5 at the yard and 4 power-ons at the dock; 4 motions and 3
    // power-ons are open. If the setting were not applied, the power-ons would move to Info and
    // the rows would read 7 4 and 7 3.
    QVERIFY(has(QStringLiteral("Alarm 11 7")));
    QVERIFY(has(QStringLiteral("Info 3 0")));
    // By DVR: address, name, events, critical, alarm, info, not acknowledged.
    QVERIFY(has(QStringLiteral("10.0.0.1 Gate North 5 3 2 0 2")));
    // The yard has no name, so its cells close up: 8 events, 0 critical, 5 alarm, 3 info, 4 open.
    QVERIFY(has(QStringLiteral("10.0.0.2 8 0 5 3 4")));
    QVERIFY(has(QStringLiteral("10.0.0.3 Loading Dock 5 1 4 0 4")));
    // By event: most severe first.
    QVERIFY(has(QStringLiteral("Video Disconnect Critical 4 3")));
    QVERIFY(has(QStringLiteral("Motion Event Alarm 7 4")));
    QVERIFY(has(QStringLiteral("Power On Alarm 4 3")));
    QVERIFY(has(QStringLiteral("Log in Info 3 0")));
    // Every open alarm, by its reference.
    for (const int seq : {4, 5, 8, 9, 10, 12, 15, 16, 17, 19})
        QVERIFY(startsWith(QStringLiteral("3-%1 ").arg(seq)));
    // Both records are unacknowledged, so only the limits of the span keep them out. The space
    // after the number matters: without it, 3-2 would also be found in 3-20.
    for (const int seq : {2, 21})
        QVERIFY(!text.contains(QStringLiteral("3-%1 ").arg(seq)));
    // Acknowledgements with who and the note.
    QVERIFY(text.contains(QStringLiteral("Cable replaced")));
    // Acknowledgements are chosen by the time they were made. This record came in at 06:59:59 and
    // is not among the 18 events, but it was acknowledged at 07:10 and so is listed.
    QVERIFY(text.contains(QStringLiteral("Before the shift, cleared after")));
    QVERIFY(text.contains(QStringLiteral("Restarted after the power cut")));
    // The reverse case: record 7 arrived in the span, but its acknowledgement came after it, so
    // its note must not appear.
    QVERIFY(!text.contains(QStringLiteral("After the shift")));
    QVERIFY(text.contains(QStringLiteral(" park ")));
    // The silent yard, acknowledged by lee; the dock's silence after the span is not there.
    QVERIFY(text.contains(QStringLiteral("Power cut at the yard")));
    QVERIFY(startsWith(QStringLiteral("10.0.0.2 ") + QDateTime::fromMSecsSinceEpoch(At(13, 0))
                                                         .toOffsetFromUtc(kSince.offsetFromUtc())
                                                         .toString(Qt::ISODate)));
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every case has a fresh
// folder and journal and may change them freely.
class TestShiftReport : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes the last case's
        // folder with everything in it.
        m_pDir = std::make_unique<QTemporaryDir>();
        m_strPath = m_pDir->filePath(QStringLiteral("kalvaro.db"));
        WriteJournal(m_strPath);
        QFile ini(m_pDir->filePath(QStringLiteral("setup.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Raises Power On to an alarm for the programs started on this folder. The file is closed,
        // and so written out, when init() returns, before any of them starts.
        ini.write("[App Setup]\nseverity=0x01010001:alarm\n");
    }

    // The real program, without a display: the PDF shows what the journal holds.
    void commandLineWritesTheFigures() {
        const QString pdf = m_pDir->filePath(QStringLiteral("shift.pdf"));
        QProcess kalvaro;
        // Arguments given as a list need no quoting, so each date and time stays one argument in
        // spite of its space.
        kalvaro.start(Program(), {QStringLiteral("--workdir"), m_pDir->path(),
                                  QStringLiteral("--shift-report"), pdf, QStringLiteral("--since"),
                                  QStringLiteral("2026-12-18 07:00"), QStringLiteral("--until"),
                                  QStringLiteral("2026-12-18 19:00")});
        QVERIFY(kalvaro.waitForFinished(30000));
        QVERIFY2(kalvaro.exitCode() == 0, kalvaro.readAllStandardError().constData());
        CheckReportText(PdfText(pdf));
    }

    // What it refuses and how it ends: the journal is never written over.
    void commandLineRefusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrHas");
        // Joined with a bar because the times contain spaces; split('|') turns it back into four
        // arguments.
        const QString span = QStringLiteral("--since|2026-12-18 07:00|--until|2026-12-18 19:00");
        // The relative names in these rows work because the test starts the program inside the
        // temporary folder. Exit code 2 goes with a command line that is refused, 1 with a folder
        // that holds no journal.
        QTest::newRow("the journal itself")
            << (QStringList{"--shift-report", "kalvaro.db"} + span.split('|')) << 2
            << "journal itself";
        // SQLite keeps recent commits in this companion file until they are moved into the
        // database, so writing a PDF over it could lose records as surely as overwriting the
        // journal.
        QTest::newRow("its write-ahead log")
            << (QStringList{"--shift-report", "kalvaro.db-wal"} + span.split('|')) << 2
            << "journal itself";
        QTest::newRow("no journal in the folder")
            << (QStringList{"--shift-report", "x.pdf", "--workdir", "empty"} + span.split('|')) << 1
            << "No journal";
        QTest::newRow("no until") << QStringList{"--shift-report", "x.pdf", "--since", "2026-12-18"}
                                  << 2 << "--since and --until";
        QTest::newRow("a time not as asked")
            << QStringList{"--shift-report",   "x.pdf",   "--since",
                           "2026-12-18T07:00", "--until", "2026-12-18"}
            << 2 << "YYYY-MM-DD HH:MM";
        QTest::newRow("until before since")
            << QStringList{"--shift-report",   "x.pdf",   "--since",
                           "2026-12-18 07:00", "--until", "2026-12-18 06:00"}
            << 2 << "not before";
        QTest::newRow("with the CSV export")
            << (QStringList{"--shift-report", "x.pdf", "--export-csv", "x.csv"} + span.split('|'))
            << 2 << "does not go with";
    }
    void commandLineRefusals() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrHas);
        // Made for every row, though only the row without a journal uses it. The folder has to
        // exist there, so that what is missing is the journal and not the directory.
        QVERIFY(QDir(m_pDir->path()).mkdir(QStringLiteral("empty")));
        const QByteArray before = ReadAll(m_strPath);
        QProcess kalvaro;
        kalvaro.setWorkingDirectory(m_pDir->path());
        kalvaro.start(Program(), args);
        QVERIFY(kalvaro.waitForFinished(30000));
        const QByteArray err = kalvaro.readAllStandardError();
        QCOMPARE(kalvaro.exitCode(), exitCode);
        QVERIFY2(err.contains(stderrHas.toUtf8()), err.constData());
        // Compares the file byte for byte, which catches any write to it and not just a change in
        // the records.
        QCOMPARE(ReadAll(m_strPath), before);
        QVERIFY(!QFile::exists(m_pDir->filePath(QStringLiteral("x.pdf"))));
    }

    // History's button: the span's dialog, then the file dialog; the report is written in the
    // background and the view says where.
    void historyButtonAsksForTheSpanAndTheFile() {
        // The journal and the severity table are declared before the view that is given them, so
        // they are destroyed after it.
        CJournal journal(m_strPath);
        std::vector<std::string> errors;
        // The view is built here without the program's start-up, so the setting that init() puts
        // into setup.ini is handed over directly. CheckReportText needs it for the Power On
        // figures.
        const CSeverityTable severities = CSeverityTable::Parse("0x01010001:alarm", errors);
        CHistoryView view(journal);
        view.SetSeverities(&severities);
        view.resize(1200, 600);
        view.show();
        const QString pdf = m_pDir->filePath(QStringLiteral("from-history.pdf"));
        bool spanSet = false, fileChosen = false;
        QTimer answer;
        answer.setInterval(20);
        // The click below does not return while a dialog is open, so the answers have to come from
        // a timer running inside the dialogs' own event loops. Each tick looks at whichever modal
        // window is active.
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<CShiftReportDlg*>(modal); dialog && !spanSet) {
                dialog->findChild<QDateTimeEdit*>(QStringLiteral("shiftSince"))
                    ->setDateTime(kSince);
                dialog->findChild<QDateTimeEdit*>(QStringLiteral("shiftUntil"))
                    ->setDateTime(kUntil);
                // Set before accept(), so that a later tick which still finds this dialog answers
                // nothing twice.
                spanSet = true;
                dialog->accept();
            } else if (auto* files = qobject_cast<QFileDialog*>(modal); files && !fileChosen) {
                fileChosen = true;
                files->selectFile(pdf);
                // This is the object name of the name field in Qt's own file dialog. If there is
                // no such field, the choice made by selectFile() stands.
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(pdf);
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog*>(files)->accept(); // QFileDialog hides it
            }
        });
        // Must be running before the click, or the first dialog would wait for ever.
        answer.start();
        auto* button = view.findChild<QPushButton*>(QStringLiteral("shiftReportButton"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(spanSet && fileChosen);
        // The writing may still be going on when the click returns, so this keeps the event loop
        // turning until the view names the file, for 20 seconds at most. On a timeout the labels
        // show what the view said instead.
        QTRY_VERIFY2_WITH_TIMEOUT(SaysWritten(view, pdf), qPrintable(Labels(view)), 20000);
        QVERIFY(QFile::exists(pdf));
        CheckReportText(PdfText(pdf));
    }

    // The figures straight from the reader, beside the text: the lists keep their first rows
    // and the whole count.
    void listsAreBoundedButCountedWhole() {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_strPath).constData(), &db), SQLITE_OK);
        Exec(db, "BEGIN");
        // Adds kShiftListRows + 20 copies of record 4, one millisecond apart from 15:00, so they
        // fall inside the span. The acknowledgement columns are left out and stay NULL, which
        // makes every copy an open critical event.
        const QByteArray copy =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE"
                           " i < %1) INSERT INTO events(id, received, peer, port, report)"
                           " SELECT %2 + i, %3 + i, peer, port, report FROM n,"
                           " (SELECT * FROM events WHERE id = %4)")
                .arg(kShiftListRows + 20)
                .arg(JournalRecordId(kRun + 1, 0))
                .arg(At(15, 0))
                .arg(JournalRecordId(kRun, 4)) // a video loss of Gate North
                .toUtf8();
        Exec(db, copy.constData());
        Exec(db, "COMMIT");
        sqlite3_close(db);
        // Read with a default severity table, without the Power On setting; the critical list
        // checked here does not depend on it.
        ShiftReportData data;
        QString error;
        QVERIFY2(ReadShiftReport(m_strPath, kSince.toMSecsSinceEpoch(), kUntil.toMSecsSinceEpoch(),
                                 CSeverityTable(), data, &error),
                 qPrintable(error));
        const auto& critical = data.open[static_cast<std::size_t>(Severity::Critical)];
        // The 3 are records 4, 5 and 15 of the fixture. The total counts every match while rows
        // stops at kShiftListRows, so the list leaves out 23.
        QCOMPARE(critical.total, 3 + kShiftListRows + 20);
        QCOMPARE(critical.rows.size(), kShiftListRows);
        QCOMPARE(data.summary.total.events, 18 + kShiftListRows + 20);
        QVERIFY(ShiftReportHtml(data).contains(QStringLiteral("The first %1 of %2 are listed")
                                                   .arg(kShiftListRows)
                                                   .arg(critical.total)));
    }

    // --export-csv: after the first eleven columns the severity (with the folder's setting),
    // the DVR's name, the reference, who acknowledged and the note, each an operator's text kept
    // from running as a formula, then the times in ISO 8601.
    void csvExportCarriesTheHandling() {
        {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(m_strPath).constData(), &db), SQLITE_OK);
            // Gives the name, the acknowledger and the note a first character that a spreadsheet
            // reads as the start of a formula: =, + and -.
            const QByteArray sql = QStringLiteral("UPDATE dvr_names SET name = '=HYPERLINK(\"x\")'"
                                                  " WHERE peer = %1;"
                                                  "UPDATE events SET ack_by = '+kim', ack_note ="
                                                  " '-1+2' WHERE id = %2;")
                                       .arg(kGate)
                                       .arg(JournalRecordId(kRun, 3))
                                       .toUtf8();
            Exec(db, sql.constData());
            // Closed before the program starts, so it finds the changes committed and no other
            // connection on the file.
            sqlite3_close(db);
        }
        const QString csv = m_pDir->filePath(QStringLiteral("out.csv"));
        QProcess kalvaro;
        kalvaro.start(Program(), {QStringLiteral("--workdir"), m_pDir->path(),
                                  QStringLiteral("--export-csv"), csv});
        QVERIFY(kalvaro.waitForFinished(30000));
        QVERIFY2(kalvaro.exitCode() == 0, kalvaro.readAllStandardError().constData());
        const QByteArray text = ReadAll(csv);
        const auto iso = [](qint64 ms) {
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
            return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toUtf8();
        };
        const QList<QByteArray> lines = text.split('\n');
        // Gives an empty array when no line matches; the checks that follow then fail.
        const auto line = [&lines](const QByteArray& start) {
            for (const QByteArray& l : lines)
                if (l.startsWith(start))
                    return l;
            return QByteArray();
        };
        // Lines end in CR LF and the split is on LF alone, so the CR remains and belongs in each
        // expected ending.
        QVERIFY(lines[0].endsWith(",Acknowledged,Severity,DVR Name,Ref,Acknowledged by,Note,"
                                  "Time (UTC),Received (ISO 8601),Acknowledged (ISO 8601)\r"));
        const QByteArray gate = line("3,Video Disconnect,");
        // An apostrophe goes in front of each of the three texts. The name also contains quotes,
        // so its field is wrapped in quotes and the inner ones are doubled; the other two need no
        // quoting.
        QVERIFY2(gate.endsWith(",critical,\"'=HYPERLINK(\"\"x\"\")\",3-3,'+kim,'-1+2,"
                               "1970-01-01T00:00:00Z," +
                               iso(At(7, 0)) + "," + iso(At(7, 20)) + "\r"),
                 gate.constData());
        // Ordinary text stays as it was typed, with no apostrophe, and the severity shows that the
        // export reads the folder's setting too.
        const QByteArray dock = line("18,Power On,");
        QVERIFY2(dock.contains(",alarm,Loading Dock,3-18,kim,Restarted after the power cut,"),
                 dock.constData());
        // No name and no acknowledgement: those fields are empty, and the last one is left blank
        // instead of showing a zero time as 1970.
        const QByteArray yard = line("12,Motion Event,");
        QVERIFY2(yard.endsWith(",alarm,,3-12,,,1970-01-01T00:00:00Z," + iso(At(9, 5)) + ",\r"),
                 yard.constData());
    }

private:
    static QString Program() {
        // The variable must name a folder one level below the program, and has to be set before
        // the tests run.
        return qEnvironmentVariable("KALVARO_TEST_HELPERS") + QStringLiteral("/../kalvaro");
    }
    static QByteArray ReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QString Labels(QWidget& view) {
        QStringList texts;
        for (QLabel* label : view.findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
    static bool SaysWritten(QWidget& view, const QString& pdf) {
        // The message and the path must be in the same label, with the path in the platform's own
        // separators.
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("Shift report written")) &&
                label->text().contains(QDir::toNativeSeparators(pdf)))
                return true;
        return false;
    }

    std::unique_ptr<QTemporaryDir> m_pDir;
    QString m_strPath;
};

// The History test needs widgets, so the main function made here must create a QApplication, which
// it does when Qt Widgets is in the build. The include below brings in the moc output for a
// Q_OBJECT class declared in a source file.
QTEST_MAIN(TestShiftReport)
#include "tst_shift_report.moc"
