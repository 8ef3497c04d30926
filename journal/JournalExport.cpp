/*
 * Writes the journal records that match a filter to a CSV file, oldest first. The overload taking
 * dates turns them into a filter and hands over to the one taking a filter, which does the work.
 * That one refuses the journal's own files as target, opens the journal read-only and lets its
 * schema version decide which columns and tables the query may touch. Rows are decoded one at a
 * time into a text buffer that is emptied into a QSaveFile. Only the commit at the end puts the
 * result at its path, so a failed export leaves an earlier file there as it was.
 */
#include "journal/JournalExport.h"

#include "journal/CsvWriter.h"
#include "journal/JournalRecord.h"
#include "journal/JournalRef.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

#include <limits>
#include <unordered_map>

namespace {

// Names no time zone, as CLocalTimeTexts requires of its formats.
const QString kCsvTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The result is false whatever the text, so a failing path can report and leave in one return
// statement; error may be null.
bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace

bool ExportJournalCsv(const QString& dbPath, const QString& outPath, std::optional<QDate> since,
                      std::optional<QDate> until, QString* error,
                      const CSeverityTable& severities) {
    CHistoryFilter filter;
    if (since)
        filter.fromMs = since->startOfDay().toMSecsSinceEpoch();
    // The filter's upper bound is inclusive, so the last day ends one millisecond before the next
    // begins: until 5 March gives 5 March 23:59:59.999. Going through the start of the next day
    // stays right on days of 23 or 25 hours.
    if (until)
        filter.toMs = until->addDays(1).startOfDay().toMSecsSinceEpoch() - 1;
    // The table is passed beside the filter because it only fills the severity column here; this
    // filter sets no severity condition.
    return ExportJournalCsv(dbPath, outPath, filter, error, severities);
}

namespace {

// The file's path with links and dots resolved as far as it exists (a file not yet made is
// named within its folder's resolved path).
QString ResolvedPath(const QString& path) {
    // canonicalFilePath gives an empty string for a file that does not exist, so a new file has to
    // be resolved through its folder.
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    // When the folder does not exist either, the absolute path is used with its links unresolved.
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// ISO 8601 in local time with the offset (2026-12-18T07:03:12+01:00), for many times in a row:
// the offset is looked up as CLocalTimeTexts looks it up, once per quarter of an hour.
class CIsoTimeTexts {
public:
    QString Text(std::int64_t ms) {
        // Division truncates towards zero, so a negative remainder takes one off: ms = -1 gives 0
        // - 1 = -1, the quarter that ends at 1970, and not quarter 0.
        const std::int64_t quarter = ms / kQuarterMs - (ms % kQuarterMs < 0 ? 1 : 0);
        if (quarter != m_nQuarter) {
            const int first = QDateTime::fromMSecsSinceEpoch(quarter * kQuarterMs).offsetFromUtc();
            const int last =
                QDateTime::fromMSecsSinceEpoch((quarter + 1) * kQuarterMs - 1).offsetFromUtc();
            m_nQuarter = quarter;
            m_OffsetSeconds = first == last ? std::optional<int>(first) : std::nullopt;
        }
        // Without an offset valid for the whole quarter, this one time is looked up by itself.
        const int offset =
            m_OffsetSeconds ? *m_OffsetSeconds : QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        // The offset appears in the text because the time is built with Qt::OffsetFromUTC;
        // Qt::ISODate writes none for a plain local time.
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset).toString(Qt::ISODate);
    }

private:
    static constexpr std::int64_t kQuarterMs = 15 * 60 * 1000;
    // No ms divided by kQuarterMs comes near this value, so the first call looks the offset up.
    std::int64_t m_nQuarter = std::numeric_limits<std::int64_t>::min();
    std::optional<int> m_OffsetSeconds;
};

// The DVR's clock as the list shows it ("2026/12/18 06:03:12", UTC) in ISO 8601; empty when
// the report has no time.
QByteArray IsoUtcText(const QString& listTime) {
    // The length is the only check; the replacements below rely on the separators standing at 4, 7
    // and 10, which turns "2026/12/18 06:03:12" into "2026-12-18T06:03:12Z".
    if (listTime.size() != 19)
        return {};
    QByteArray text = listTime.toLatin1();
    text[4] = '-';
    text[7] = '-';
    text[10] = 'T';
    return text + 'Z';
}

// The names the operators gave their DVRs, by address (a journal of the first version has none).
std::unordered_map<std::uint32_t, QByteArray> DvrNames(sqlite3* db, int version) {
    std::unordered_map<std::uint32_t, QByteArray> names;
    if (version < 2)
        return names;
    // When the statement does not prepare, the map stays empty and the export goes on without
    // names.
    SqliteStatement select = Prepare(db, "SELECT peer, name FROM dvr_names");
    while (select && sqlite3_step(select.get()) == SQLITE_ROW)
        names.emplace(
            static_cast<std::uint32_t>(sqlite3_column_int64(select.get(), 0)),
            QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1)),
                       sqlite3_column_bytes(select.get(), 1)));
    return names;
}

// For an SQL NULL the pointer is null and the length 0, which makes an empty array and so an empty
// field.
QByteArray ColumnUtf8(sqlite3_stmt* statement, int column) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                      sqlite3_column_bytes(statement, column));
}

} // namespace

bool IsJournalFile(const QString& path, const QString& dbPath) {
    const QString target = ResolvedPath(path);
    const QString journal = ResolvedPath(dbPath);
    // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
    // under these suffixes. Replacing one of them could damage the journal just as replacing the
    // database would.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (target == journal + QLatin1String(suffix))
            return true;
    }
    return false;
}

bool ExportJournalCsv(const QString& dbPath, const QString& outPath, const CHistoryFilter& filter,
                      QString* error, const CSeverityTable& severities) {
    // Checked before anything is opened, since the commit would put the CSV in the journal's
    // place.
    if (IsJournalFile(outPath, dbPath))
        return Fail(error, QStringLiteral("%1 is the journal itself: choose another file for "
                                          "the export.")
                               .arg(outPath));
    SqliteDb db = OpenJournalForReading(dbPath, error);
    if (!db)
        return false;
    int rc = SQLITE_OK;
    const int version = ReadSchemaVersion(db.get(), &rc);
    if (rc != SQLITE_OK)
        return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                               .arg(dbPath, QString::fromUtf8(sqlite3_errstr(rc))));
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly))
        return Fail(error,
                    QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
    // The header is written in any case, so a journal without matching records gives a file with
    // the header alone.
    std::string text = kJournalCsvHeader;
    text.append("\r\n");
    if (version > 0) { // an empty file (version 0) has no records yet
        const QString conditions = FilterConditions(filter);
        const std::unordered_map<std::uint32_t, QByteArray> names = DvrNames(db.get(), version);
        // Version 1 has no ack_by and ack_note; the NULLs stand in for them so that kAckBy and
        // kAckNote hold for each version. The filter's values enter as placeholders, not as text
        // in the SQL.
        const QByteArray sql =
            QStringLiteral("SELECT %1, %2 FROM events%3 ORDER BY received, id")
                .arg(QLatin1String(kJournalRowColumns),
                     version >= 2 ? QStringLiteral("ack_by, ack_note")
                                  : QStringLiteral("NULL, NULL"),
                     conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions)
                .toUtf8();
        SqliteStatement select = Prepare(db.get(), sql.constData(), &rc);
        if (!select)
            return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                                   .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db.get()))));
        // BindFilter goes through the filter's parts in the order FilterConditions wrote them. Its
        // first index is 1 because the query has no other placeholder before the conditions.
        BindFilter(select.get(), filter, 1);
        CLocalTimeTexts receivedTimes, acknowledgedTimes; // each in an order of its own
        CIsoTimeTexts receivedIso, acknowledgedIso;
        constexpr int kAckBy = 6, kAckNote = 7; // after kJournalRowColumns
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const JournalRow row = ReadJournalRow(select.get());
            const ReportTexts t = TextsOf(row.report);
            // Looked up by the peer address stored with the record, which is the key of dvr_names,
            // not by the address inside the report.
            const auto name = names.find(AddressValue(row.peerAddress));
            // The order is that of the CSV columns, so a new field needs its place in
            // kJournalCsvHeader and its view in the AppendCsvLine call, which takes the fields by
            // index.
            const QByteArray fields[] = {
                QByteArray::number(JournalSeqOf(row.id)),
                t.eventName.toUtf8(),
                t.time.toUtf8(),
                t.information.toUtf8(),
                t.address.toUtf8(),
                t.port.toUtf8(),
                t.userName.toUtf8(),
                t.dvrModel.toUtf8(),
                receivedTimes.Text(row.receivedMs, kCsvTime).toUtf8(),
                (AddressText(row.peerAddress) + QLatin1Char(':') + QString::number(row.peerPort))
                    .toUtf8(),
                row.acknowledgedMs ? acknowledgedTimes.Text(*row.acknowledgedMs, kCsvTime).toUtf8()
                                   : QByteArray(),
                [&] {
                    // This uses the severities argument, while a severity condition uses
                    // filter.severities; the column and the condition agree when the caller gives
                    // both the same table.
                    const std::string_view s =
                        SeverityName(severities.Of(row.report.record.Code()));
                    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
                }(),
                name != names.end() ? name->second : QByteArray(),
                QByteArray::fromStdString(JournalRefOfId(row.id)),
                ColumnUtf8(select.get(), kAckBy),
                ColumnUtf8(select.get(), kAckNote),
                IsoUtcText(t.time),
                receivedIso.Text(row.receivedMs).toUtf8(),
                row.acknowledgedMs ? acknowledgedIso.Text(*row.acknowledgedMs).toUtf8()
                                   : QByteArray(),
            };
            // The views own nothing: they point into fields, which lives until the end of this
            // row's turn.
            const auto view = [](const QByteArray& b) {
                return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
            };
            AppendCsvLine(text,
                          {view(fields[0]), view(fields[1]), view(fields[2]), view(fields[3]),
                           view(fields[4]), view(fields[5]), view(fields[6]), view(fields[7]),
                           view(fields[8]), view(fields[9]), view(fields[10]), view(fields[11]),
                           view(fields[12]), view(fields[13]), view(fields[14]), view(fields[15]),
                           view(fields[16]), view(fields[17]), view(fields[18])});
            // Emptied at 1,048,576 bytes, which bounds the memory however long the journal is. The
            // test follows a whole line, so the buffer exceeds the limit by less than one line.
            if (text.size() >= (1 << 20)) {
                if (out.write(text.data(), static_cast<qint64>(text.size())) < 0) {
                    out.cancelWriting();
                    return Fail(
                        error,
                        QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
                }
                text.clear();
            }
        }
        // The loop also ends on a read error; the rows gathered so far are then dropped, so that a
        // partial export does not pass for a complete one.
        if (rc != SQLITE_DONE) {
            out.cancelWriting();
            return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                                   .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db.get()))));
        }
    }
    // Writes what is left since the last emptying. A failure here needs no test of its own:
    // QSaveFile remembers write errors and commit then returns false.
    out.write(text.data(), static_cast<qint64>(text.size()));
    if (!out.commit())
        return Fail(error,
                    QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
    return true;
}
