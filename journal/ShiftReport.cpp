/*
 * Reads what the journal holds for a span of time, lays it out as HTML and prints that to a PDF.
 * MakeShiftReport runs the whole path: ReadShiftReport fills a ShiftReportData, and
 * WriteShiftReportPdf prints what ShiftReportHtml makes of it. The records received in the span
 * are read by threads, each with its own connection and its own ShiftPart, while the calling
 * thread reads the acknowledgements, silences and DVR names; the parts are joined in time order
 * once the threads have ended. A span includes its start and excludes its end, so adjoining spans
 * share no record.
 */
#include "journal/ShiftReport.h"

#include "journal/JournalDb.h"
#include "journal/JournalExport.h"
#include "journal/JournalRecord.h"
#include "journal/JournalRef.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace {

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

// The message is that of the latest call on db, so db must still be open and no other call on it
// should come in between.
bool ReadError(QString* error, const QString& dbPath, sqlite3* db) {
    return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                           .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db))));
}

// The event code of a stored report: the record's first word, after the 100-byte header. The
// journal leaves out trailing zero bytes, so a short blob has zeros there.
std::uint32_t StoredCode(sqlite3_stmt* statement, int column) {
    // The blob is asked for before its size, so that the size is that of the blob form. An empty
    // or NULL column gives size 0, and the loop then never touches the pointer.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    std::uint8_t word[4] = {};
    // A blob of 102 bytes ending in 00 05 supplies the word's first two bytes; the other two stay
    // zero, and the code is 0x00050000.
    for (int i = 0; i < 4; ++i)
        if (static_cast<int>(kHeaderSize) + i < size)
            word[i] = bytes[kHeaderSize + static_cast<std::size_t>(i)];
    return ReadBigEndian32(word);
}

QString ColumnText(sqlite3_stmt* statement, int column) {
    // The size counts UTF-8 bytes and is asked for after the text. A NULL column gives a null
    // pointer and size 0, which becomes an empty string.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

std::optional<std::int64_t> ColumnTime(sqlite3_stmt* statement, int column) {
    // Checked first because sqlite3_column_int64 gives 0 for NULL, which would be shown as a time
    // in 1970.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

template <class Row> void Keep(ShiftList<Row>& list, Row&& row) {
    // Counts every row but stores only the first 200: after 350 calls total is 350 and rows holds
    // 200. MoreLine tells the reader of a cut list by that difference.
    ++list.total;
    if (list.rows.size() < kShiftListRows)
        list.rows.push_back(std::move(row));
}

// Runs a prepared statement with the span bound to ?1 and ?2, calling onRow for each row.
template <class OnRow>
bool EachRow(sqlite3* db, const char* sql, const ShiftReportData& data, OnRow&& onRow) {
    SqliteStatement statement = Prepare(db, sql);
    if (!statement)
        return false;
    // The query for dvr_names has no parameters. Binding then returns an error that is not looked
    // at, and the query still reads the whole table.
    sqlite3_bind_int64(statement.get(), 1, data.sinceMs);
    sqlite3_bind_int64(statement.get(), 2, data.untilMs);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        onRow(statement.get());
    // Only SQLITE_DONE means that the last row was reached. When a step fails midway, onRow has
    // already run for the rows before it, so what it collected is incomplete and must not be used.
    return rc == SQLITE_DONE;
}

QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

QString Number(std::uint64_t n) {
    // Uses the program's default locale, so 12345 can come out with that locale's group separator.
    return QLocale().toString(static_cast<qulonglong>(n));
}

// ISO 8601 in local time with the offset: "2026-12-18T07:03:12+01:00".
QString IsoTime(std::int64_t ms) {
    // Qt::ISODate writes no offset for a plain local time, so the time is first given its offset
    // explicitly. The offset is that of the moment itself: times on either side of a clock change
    // each show their own.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QString IsoTime(const std::optional<std::int64_t>& ms) {
    // A missing time becomes an empty cell.
    return ms ? IsoTime(*ms) : QString();
}

QString Address(std::uint32_t peer) {
    return AddressText(AddressFromValue(peer));
}

QString SeverityText(Severity severity) {
    switch (severity) {
    case Severity::Critical:
        return QStringLiteral("Critical");
    case Severity::Alarm:
        return QStringLiteral("Alarm");
    case Severity::Info:
        break;
    }
    return QStringLiteral("Info");
}

QString EventName(std::uint32_t code) {
    const std::string name = EventNameOfCode(code);
    // A code without a name is shown as eight hex digits, padded with zeros, so that unnamed
    // events can still be told apart.
    return name.empty() ? QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')).toUpper()
                        : QString::fromStdString(name);
}

// One table: its header cells, then its rows of cells (already escaped).
// One table: its header cells, then its rows of cells. A long list is laid out as a run of
// tables of kChunkRows rows, each with the header: the document's layout of one table takes
// far longer than linear time in its rows.
class CTable {
public:
    // Numbers align right; times stay on one line (the document would break them after a
    // hyphen).
    explicit CTable(const QStringList& header, const QList<int>& rightAligned = {},
                    const QList<int>& times = {})
        : m_Right(rightAligned), m_Times(times) {
        // Kept apart from the rows because it opens every chunk: it holds the table tag as well as
        // the header row.
        m_strHeader = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                                     "width=\"100%\"><tr>");
        for (const QString& cell : header)
            m_strHeader +=
                QStringLiteral("<th align=\"left\" bgcolor=\"#e8e8e8\">%1</th>").arg(Escaped(cell));
        m_strHeader += QStringLiteral("</tr>");
    }
    void Row(const QStringList& cells) {
        // Starts a new table at rows 0, 25, 50 and so on, closing the one before except at row 0.
        // 60 rows make three tables of 25, 25 and 10.
        if (m_nRows % kChunkRows == 0)
            m_strHtml += (m_nRows == 0 ? QString() : QStringLiteral("</table>")) + m_strHeader;
        ++m_nRows;
        m_strHtml += QStringLiteral("<tr>");
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const int column = static_cast<int>(i);
            // A column listed in both sets aligns right and gets no nowrap.
            m_strHtml += m_Right.contains(column)   ? QStringLiteral("<td align=\"right\">")
                         : m_Times.contains(column) ? QStringLiteral("<td style=\"white-space: "
                                                                     "nowrap\">")
                                                    : QStringLiteral("<td>");
            // Cells are escaped here, so callers pass plain text; text escaped beforehand would
            // show its entities on the page.
            m_strHtml += Escaped(cells[i]) + QStringLiteral("</td>");
        }
        m_strHtml += QStringLiteral("</tr>");
    }
    QString Html() const {
        // Closes the last table in the returned copy only, so rows can still be added afterwards.
        // Without rows the header alone makes the table.
        return (m_nRows == 0 ? m_strHeader : m_strHtml) + QStringLiteral("</table>");
    }

private:
    static constexpr int kChunkRows = 25;
    // Column numbers counted from 0, as in m_Times.
    QList<int> m_Right;
    QList<int> m_Times;
    QString m_strHeader;
    // From the first row on this ends inside an open table, which the next chunk or Html closes.
    QString m_strHtml;
    int m_nRows = 0;
};

QString Heading(const QString& text) {
    return QStringLiteral("<h2>%1</h2>").arg(Escaped(text));
}

QString Paragraph(const QString& text) {
    return QStringLiteral("<p>%1</p>").arg(Escaped(text));
}

template <class Row> QString MoreLine(const ShiftList<Row>& list) {
    // Nothing is added when the list is complete. With 350 events and 200 rows the line speaks of
    // the first 200 of 350.
    if (list.total <= list.rows.size())
        return {};
    return Paragraph(QStringLiteral("The first %1 of %2 are listed; History shows them all.")
                         .arg(Number(list.rows.size()), Number(list.total)));
}

} // namespace

QString ShiftReportData::DvrName(std::uint32_t peer) const {
    // The binary search needs dvrNames sorted by peer. It finds the first entry not below peer,
    // which can belong to another DVR, so the key is compared before the name is used; an unknown
    // peer gives an empty string.
    const auto found = std::lower_bound(
        dvrNames.begin(), dvrNames.end(), peer,
        [](const std::pair<std::uint32_t, QString>& a, std::uint32_t b) { return a.first < b; });
    return found != dvrNames.end() && found->first == peer ? found->second : QString();
}

namespace {

// A part of a span longer than this is read beside the others.
constexpr std::int64_t kShiftPartMs = 24LL * 60 * 60 * 1000;

// What one part of the span holds: its counts, and the first rows of its lists.
struct ShiftPart {
    // Stays false when the part's connection cannot be opened or its query breaks off.
    bool ok = false;
    CShiftTally tally;
    // Held and open are independent: one event can stand in both.
    ShiftList<ShiftEventRow> held;
    // Indexed by the value of Severity.
    std::array<ShiftList<ShiftEventRow>, 3> open;
};

bool ReadShiftPart(sqlite3* db, std::int64_t sinceMs, std::int64_t untilMs, bool handled,
                   const CSeverityTable& severities, ShiftPart& part) {
    ShiftReportData span;
    span.sinceMs = sinceMs;
    span.untilMs = untilMs;
    // Remembers the severity of the last code, so that a run of open events with one code looks it
    // up once. The pair starts with code 0 and its own severity, so it is right from the first
    // row.
    std::uint32_t lastCode = 0;
    Severity lastSeverity = severities.Of(0);
    // Rows come in order of receipt, so the rows Keep stores are the earliest. A NULL launch makes
    // the comparison NULL, which sqlite3_column_int reads as 0: not held. Without the handling
    // columns a constant 0 takes that place, so the callback is the same for both queries.
    return EachRow(db,
                   handled
                       ? "SELECT id, received, peer, report, ack IS NULL, launch = 1 FROM events"
                         " WHERE received >= ?1 AND received < ?2 ORDER BY received"
                       : "SELECT id, received, peer, report, ack IS NULL, 0 FROM events"
                         " WHERE received >= ?1 AND received < ?2 ORDER BY received",
                   span, [&](sqlite3_stmt* s) {
                       const auto peer = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
                       const std::uint32_t code = StoredCode(s, 3);
                       const bool open = sqlite3_column_int(s, 4) != 0;
                       const bool held = sqlite3_column_int(s, 5) != 0;
                       // Every record is tallied before the early return below; a row is built
                       // only for the records that go into a list.
                       part.tally.Add(peer, code, open);
                       if (!open && !held)
                           return;
                       ShiftEventRow row;
                       row.id = sqlite3_column_int64(s, 0);
                       row.receivedMs = sqlite3_column_int64(s, 1);
                       row.peer = peer;
                       row.code = code;
                       // The held list gets a copy because the same row may be moved into an open
                       // list next.
                       if (held)
                           Keep(part.held, ShiftEventRow(row));
                       if (open) {
                           if (code != lastCode) {
                               lastCode = code;
                               lastSeverity = severities.Of(code);
                           }
                           Keep(part.open[static_cast<std::size_t>(lastSeverity)], std::move(row));
                       }
                   });
}

// The list of a later part after that of the earlier ones.
template <class Row> void Join(ShiftList<Row>& list, ShiftList<Row>&& later) {
    // Totals add up in full even when the rows are cut: 150 rows joined with 120 more give 200
    // rows and a total of 270. Each part keeps its own first 200, so joining the parts in time
    // order yields the first 200 of the whole span.
    list.total += later.total;
    for (Row& row : later.rows) {
        if (list.rows.size() >= kShiftListRows)
            break;
        list.rows.push_back(std::move(row));
    }
}

} // namespace

// The query holds the limit as a literal, which does not follow the constant. Changing
// kShiftListRows stops the build here until the query is changed with it.
static_assert(kShiftListRows == 200, "the LIMIT of the acknowledgements below");

bool ReadShiftReport(const QString& dbPath, std::int64_t sinceMs, std::int64_t untilMs,
                     const CSeverityTable& severities, ShiftReportData& data, QString* error) {
    // Clears what an earlier call left in data. The span is set at once because the queries below
    // bind it from data.
    data = ShiftReportData();
    data.sinceMs = sinceMs;
    data.untilMs = untilMs;
    data.madeMs = QDateTime::currentMSecsSinceEpoch();
    data.journalPath = dbPath;
    SqliteDb db = OpenJournalForReading(dbPath, error);
    if (!db)
        return false;
    int rc = SQLITE_OK;
    const int version = ReadSchemaVersion(db.get(), &rc);
    if (rc != SQLITE_OK)
        return ReadError(error, dbPath, db.get());
    if (version == 0)
        return true; // an empty file: nothing in any span
    // One snapshot for every query, so that the lists agree with the counts.
    if (Execute(db.get(), "BEGIN") != SQLITE_OK)
        return ReadError(error, dbPath, db.get());
    // A file of the first version (not yet opened by this program) has no handling columns.
    const bool handled = version >= 2;

    // Reading the records costs most of the report (SQLite decodes some 2 million rows a second
    // on one core): a long span is read in parts of equal time, each on a thread and a
    // connection of its own, and the parts joined in their order.
    const std::int64_t spanMs = untilMs - sinceMs;
    // 24 hours or less are one part, 60 hours are two parts of 30 hours, and a week is four parts
    // where the machine has four cores. hardware_concurrency may return 0; the inner max keeps the
    // upper bound at 1, as std::clamp needs bounds in order.
    const int parts = spanMs > kShiftPartMs
                          ? static_cast<int>(std::clamp<std::int64_t>(
                                spanMs / kShiftPartMs, 1,
                                std::max(1u, std::min(4u, std::thread::hardware_concurrency()))))
                          : 1;
    // Sized before the first thread starts and not resized after, because each thread holds a
    // reference to its element.
    std::vector<ShiftPart> read(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    for (int i = 0; i < parts; ++i) {
        // Multiplies before dividing, and each part starts where the one before ends: a span of 10
        // ms in 3 parts is cut at 3 and 6. As the end is excluded, a record on a cut is counted
        // once.
        const std::int64_t from = sinceMs + spanMs * i / parts;
        const std::int64_t to = i + 1 == parts ? untilMs : sinceMs + spanMs * (i + 1) / parts;
        ShiftPart& part = read[static_cast<std::size_t>(i)];
        // from and to are copied because they end with this turn of the loop, while the thread
        // runs on. part refers to an element of read, which outlives the thread.
        threads.emplace_back([&, from, to] {
            QString ignored;
            // Opened inside the thread so that each thread works on its own connection. The
            // message goes into a local string, since several threads writing to error would race.
            SqliteDb own = OpenJournalForReading(dbPath, &ignored);
            part.ok = own && ReadShiftPart(own.get(), from, to, handled, severities, part);
        });
    }
    // Meanwhile the lists that have indexes of their own.
    const bool rest =
        !handled ||
        (EachRow(db.get(),
                 "SELECT id, received, peer, report, ack, ack_by, ack_note FROM events"
                 " WHERE ack >= ?1 AND ack < ?2 ORDER BY ack, id LIMIT 200", // kShiftListRows
                 data,
                 [&](sqlite3_stmt* s) {
                     ShiftEventRow row;
                     row.id = sqlite3_column_int64(s, 0);
                     row.receivedMs = sqlite3_column_int64(s, 1);
                     row.peer = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
                     row.code = StoredCode(s, 3);
                     // Never NULL here: the condition on ack leaves out records without an
                     // acknowledgement.
                     row.acknowledgedMs = sqlite3_column_int64(s, 4);
                     row.acknowledgedBy = ColumnText(s, 5);
                     row.note = ColumnText(s, 6);
                     Keep(data.acknowledgements, std::move(row));
                 }) &&
         EachRow(db.get(), "SELECT count(*) FROM events WHERE ack >= ?1 AND ack < ?2", data,
                 [&](sqlite3_stmt* s) {
                     // Replaces the total that Keep counted, which the LIMIT holds at 200 or less.
                     // This query must therefore run after the one that fills the rows.
                     data.acknowledgements.total =
                         static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
                 }) &&
         EachRow(db.get(),
                 "SELECT peer, last_report, told, ack, ack_by, ack_note FROM silences"
                 " WHERE told >= ?1 AND told < ?2 ORDER BY told, id",
                 data,
                 [&](sqlite3_stmt* s) {
                     ShiftSilenceRow row;
                     row.peer = static_cast<std::uint32_t>(sqlite3_column_int64(s, 0));
                     // A silence may have no last report and no acknowledgement; both times then
                     // stay empty instead of turning into 0.
                     row.lastReportMs = ColumnTime(s, 1);
                     row.toldMs = sqlite3_column_int64(s, 2);
                     row.acknowledgedMs = ColumnTime(s, 3);
                     row.acknowledgedBy = ColumnText(s, 4);
                     row.note = ColumnText(s, 5);
                     // This query has no LIMIT, so Keep caps the rows and its total is the full
                     // count.
                     Keep(data.silences, std::move(row));
                 }) &&
         EachRow(db.get(), "SELECT peer, name FROM dvr_names ORDER BY peer", data,
                 [&](sqlite3_stmt* s) {
                     // Arrives in order of peer, which the binary search in DvrName relies on.
                     data.dvrNames.emplace_back(
                         static_cast<std::uint32_t>(sqlite3_column_int64(s, 0)), ColumnText(s, 1));
                 }));
    // Joined before any return, which is why a failure of the queries above is only noted in rest.
    // Destroying a thread that is still joinable ends the program, and the threads still use read
    // and the caller's arguments.
    for (std::thread& thread : threads)
        thread.join();
    CShiftTally tally;
    for (ShiftPart& part : read) {
        // One failed part fails the whole report, as its counts would otherwise be missing
        // unnoticed. data may be partly filled by then, so use it only after a return of true.
        if (!part.ok)
            return ReadError(error, dbPath, db.get());
        tally.Merge(part.tally);
        // read is in time order, so the joined lists stay in order of receipt.
        Join(data.heldLaunches, std::move(part.held));
        for (std::size_t severity = 0; severity < data.open.size(); ++severity)
            Join(data.open[severity], std::move(part.open[severity]));
    }
    if (!rest)
        return ReadError(error, dbPath, db.get());
    data.summary = tally.Sum(severities);
    // Taken from the total, so it also counts held launches beyond the 200 listed.
    data.heldLaunchCount = data.heldLaunches.total;
    return true;
}

// Works from data alone and does not open the journal. Text from the journal enters html only
// through Paragraph, Heading and CTable, which escape it; what is appended directly is fixed
// markup.
QString ShiftReportHtml(const ShiftReportData& data) {
    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral("<h1>Shift report</h1>");
    html += Paragraph(
        QStringLiteral("From %1 to %2").arg(IsoTime(data.sinceMs), IsoTime(data.untilMs)));
    // Both values go into one arg call, so a path that itself contains "%1" is not filled in a
    // second time.
    html += Paragraph(
        QStringLiteral("Made %1 from the journal %2").arg(IsoTime(data.madeMs), data.journalPath));

    const ShiftCounts& total = data.summary.total;
    // Adds the totals of the three severities, not the rows listed, which stop at 200 each.
    std::uint64_t openCount = 0;
    for (const auto& list : data.open)
        openCount += list.total;
    {
        CTable table({QStringLiteral("In the span"), QStringLiteral("Count")}, {1});
        table.Row({QStringLiteral("Events"), Number(total.events)});
        table.Row({QStringLiteral("Not acknowledged"), Number(openCount)});
        // Counted by the time of the acknowledgement, not of the event. 10 events with 4 not
        // acknowledged can stand beside 9 acknowledgements, some of them for events received
        // before the span.
        table.Row({QStringLiteral("Acknowledgements"), Number(data.acknowledgements.total)});
        table.Row({QStringLiteral("DVRs gone silent"), Number(data.silences.total)});
        table.Row({QStringLiteral("Launches held back"), Number(data.heldLaunchCount)});
        html += Heading(QStringLiteral("Summary")) + table.Html();
    }
    {
        CTable table({QStringLiteral("Severity"), QStringLiteral("Events"),
                      QStringLiteral("Not acknowledged")},
                     {1, 2});
        // Most urgent first, the reverse of the order of the values. The event counts come from
        // the tally and the open counts from the lists; ReadShiftPart feeds both from the same
        // rows.
        for (const Severity s : {Severity::Critical, Severity::Alarm, Severity::Info})
            table.Row({SeverityText(s), Number(total.bySeverity[static_cast<std::size_t>(s)]),
                       Number(data.open[static_cast<std::size_t>(s)].total)});
        html += Heading(QStringLiteral("By severity")) + table.Html();
    }
    {
        CTable table({QStringLiteral("DVR"), QStringLiteral("Name"), QStringLiteral("Events"),
                      QStringLiteral("Critical"), QStringLiteral("Alarm"), QStringLiteral("Info"),
                      QStringLiteral("Not acknowledged")},
                     {2, 3, 4, 5, 6});
        for (const ShiftDvrLine& dvr : data.summary.dvrs) {
            const auto& by = dvr.counts.bySeverity;
            // The indexes are the values of Severity: 2 is Critical, 1 Alarm and 0 Info, in the
            // order of the column headers above. A change to the enum's values must be carried
            // over here.
            table.Row({Address(dvr.peer), data.DvrName(dvr.peer), Number(dvr.counts.events),
                       Number(by[2]), Number(by[1]), Number(by[0]), Number(dvr.counts.open)});
        }
        html += Heading(QStringLiteral("By DVR")) + table.Html();
    }
    {
        CTable table({QStringLiteral("Event"), QStringLiteral("Severity"), QStringLiteral("Events"),
                      QStringLiteral("Not acknowledged")},
                     {2, 3});
        for (const ShiftEventLine& line : data.summary.events)
            table.Row({QString::fromStdString(line.name), SeverityText(line.severity),
                       Number(line.events), Number(line.open)});
        html += Heading(QStringLiteral("By event")) + table.Html();
    }
    html += Heading(QStringLiteral("Not acknowledged"));
    bool anyOpen = false;
    for (const Severity s : {Severity::Critical, Severity::Alarm, Severity::Info}) {
        const auto& list = data.open[static_cast<std::size_t>(s)];
        // A severity without open events gets no table, not even a header.
        if (list.total == 0)
            continue;
        anyOpen = true;
        CTable table({QStringLiteral("Ref"), QStringLiteral("Received"), QStringLiteral("DVR"),
                      QStringLiteral("Name"), QStringLiteral("Event"), QStringLiteral("Severity")},
                     {}, {1});
        // The id is split back into run and number: 73014444074 is 17 << 32 | 42 and is shown as
        // "17-42".
        for (const ShiftEventRow& row : list.rows)
            table.Row({QString::fromStdString(JournalRefOfId(row.id)), IsoTime(row.receivedMs),
                       Address(row.peer), data.DvrName(row.peer), EventName(row.code),
                       SeverityText(s)});
        html += table.Html() + MoreLine(list);
    }
    // Also printed when the span holds no events at all.
    if (!anyOpen)
        html += Paragraph(QStringLiteral("Every event of the span is acknowledged."));

    html += Heading(QStringLiteral("Acknowledgements"));
    // Also the case for a file of the first version, for which ReadShiftReport skips the queries
    // for acknowledgements, silences and names.
    if (data.acknowledgements.total == 0) {
        html += Paragraph(QStringLiteral("None in the span."));
    } else {
        CTable table({QStringLiteral("Ref"), QStringLiteral("Event"), QStringLiteral("DVR"),
                      QStringLiteral("Received"), QStringLiteral("Acknowledged"),
                      QStringLiteral("By"), QStringLiteral("Note")},
                     {}, {3, 4});
        // Ordered by the time of acknowledgement, so the Received column need not rise from row to
        // row.
        for (const ShiftEventRow& row : data.acknowledgements.rows)
            table.Row({QString::fromStdString(JournalRefOfId(row.id)), EventName(row.code),
                       Address(row.peer), IsoTime(row.receivedMs), IsoTime(row.acknowledgedMs),
                       row.acknowledgedBy, row.note});
        html += table.Html() + MoreLine(data.acknowledgements);
    }

    html += Heading(QStringLiteral("DVRs gone silent"));
    if (data.silences.total == 0) {
        html += Paragraph(QStringLiteral("None in the span."));
    } else {
        CTable table({QStringLiteral("DVR"), QStringLiteral("Name"), QStringLiteral("Last report"),
                      QStringLiteral("Told"), QStringLiteral("Acknowledged"), QStringLiteral("By"),
                      QStringLiteral("Note")},
                     {}, {2, 3, 4});
        // Last report and Acknowledged can be empty cells, as IsoTime gives an empty string for a
        // missing time.
        for (const ShiftSilenceRow& row : data.silences.rows)
            table.Row({Address(row.peer), data.DvrName(row.peer), IsoTime(row.lastReportMs),
                       IsoTime(row.toldMs), IsoTime(row.acknowledgedMs), row.acknowledgedBy,
                       row.note});
        html += table.Html() + MoreLine(data.silences);
    }

    html += Heading(QStringLiteral("Launches held back"));
    if (data.heldLaunches.total == 0) {
        html += Paragraph(QStringLiteral("None in the span."));
    } else {
        CTable table({QStringLiteral("Ref"), QStringLiteral("Received"), QStringLiteral("DVR"),
                      QStringLiteral("Name"), QStringLiteral("Event")},
                     {}, {1});
        // An event that is also unacknowledged appears here and in its severity's table above.
        for (const ShiftEventRow& row : data.heldLaunches.rows)
            table.Row({QString::fromStdString(JournalRefOfId(row.id)), IsoTime(row.receivedMs),
                       Address(row.peer), data.DvrName(row.peer), EventName(row.code)});
        html += table.Html() + MoreLine(data.heldLaunches);
    }
    html += QStringLiteral("</body></html>");
    return html;
}

bool WriteShiftReportPdf(const ShiftReportData& data, const QString& outPath, QString* error) {
    // Checked here as well as in MakeShiftReport, because this function can be called on its own
    // with data read earlier.
    if (IsJournalFile(outPath, data.journalPath))
        return Fail(error, QStringLiteral("%1 is the journal itself: choose another file for "
                                          "the report.")
                               .arg(outPath));
    // QSaveFile writes to a temporary file and replaces outPath only in commit. On an earlier
    // return, or when commit fails, a report already at outPath stays as it was.
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return Fail(error,
                    QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
    {
        // The block ends the document and the writer before commit, so that nothing uses out any
        // more when the file is put in place.
        QPdfWriter writer(&out);
        writer.setTitle(QStringLiteral("Shift report"));
        writer.setCreator(QStringLiteral("Kalvaro"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Landscape: the lists have seven columns, two or three of them times.
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        // QTextDocument and QFont need a QGuiApplication; a QCoreApplication is not enough for
        // this function.
        QTextDocument document;
        QFont font = document.defaultFont();
        font.setPointSizeF(9);
        document.setDefaultFont(font);
        document.setHtml(ShiftReportHtml(data));
        // The document has no page size of its own, so print lays it out for the writer's page and
        // breaks it into pages.
        document.print(&writer);
    }
    // QSaveFile remembers a write that failed while printing, such as on a full disk, and commit
    // then returns false. This one check thus covers the printing too.
    if (!out.commit())
        return Fail(error,
                    QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
    return true;
}

bool MakeShiftReport(const QString& dbPath, const QString& outPath, std::int64_t sinceMs,
                     std::int64_t untilMs, const CSeverityTable& severities, QString* error) {
    // Refuses before the journal is read, so a wrong path does not cost the time of a long span.
    if (IsJournalFile(outPath, dbPath))
        return Fail(error, QStringLiteral("%1 is the journal itself: choose another file for "
                                          "the report.")
                               .arg(outPath));
    ShiftReportData data;
    // The PDF is started only after a complete read; a failed read leaves outPath untouched, and
    // whichever step fails sets error.
    return ReadShiftReport(dbPath, sinceMs, untilMs, severities, data, error) &&
           WriteShiftReportPdf(data, outPath, error);
}
