#include "journal/JournalExport.h"

#include "journal/CsvWriter.h"
#include "journal/JournalRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

namespace {

const QString kCsvTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

bool Fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

} // namespace

bool ExportJournalCsv(const QString& dbPath, const QString& outPath, std::optional<QDate> since,
                      std::optional<QDate> until, QString* error) {
    CHistoryFilter filter;
    if (since)
        filter.fromMs = since->startOfDay().toMSecsSinceEpoch();
    if (until)
        filter.toMs = until->addDays(1).startOfDay().toMSecsSinceEpoch() - 1;
    return ExportJournalCsv(dbPath, outPath, filter, error);
}

namespace {

// The file's path with links and dots resolved as far as it exists (a file not yet made is
// named within its folder's resolved path).
QString ResolvedPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

} // namespace

bool IsJournalFile(const QString& path, const QString& dbPath) {
    const QString target = ResolvedPath(path);
    const QString journal = ResolvedPath(dbPath);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (target == journal + QLatin1String(suffix))
            return true;
    }
    return false;
}

bool ExportJournalCsv(const QString& dbPath, const QString& outPath, const CHistoryFilter& filter,
                      QString* error) {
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
    std::string text = kJournalCsvHeader;
    text.append("\r\n");
    if (version > 0) { // an empty file (version 0) has no records yet
        const QString conditions = FilterConditions(filter);
        const QByteArray sql =
            QStringLiteral("SELECT %1 FROM events%2 ORDER BY received, id")
                .arg(QLatin1String(kJournalRowColumns),
                     conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions)
                .toUtf8();
        SqliteStatement select = Prepare(db.get(), sql.constData(), &rc);
        if (!select)
            return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                                   .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db.get()))));
        BindFilter(select.get(), filter, 1);
        CLocalTimeTexts receivedTimes, acknowledgedTimes; // each in an order of its own
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            const JournalRow row = ReadJournalRow(select.get());
            const ReportTexts t = TextsOf(row.report);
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
            };
            const auto view = [](const QByteArray& b) {
                return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
            };
            AppendCsvLine(text, {view(fields[0]), view(fields[1]), view(fields[2]), view(fields[3]),
                                 view(fields[4]), view(fields[5]), view(fields[6]), view(fields[7]),
                                 view(fields[8]), view(fields[9]), view(fields[10])});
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
        if (rc != SQLITE_DONE) {
            out.cancelWriting();
            return Fail(error, QStringLiteral("The journal %1 cannot be read: %2")
                                   .arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db.get()))));
        }
    }
    out.write(text.data(), static_cast<qint64>(text.size()));
    if (!out.commit())
        return Fail(error,
                    QStringLiteral("%1 cannot be written: %2").arg(outPath, out.errorString()));
    return true;
}
