// The journal as CSV (RFC 4180, UTF-8, CRLF), oldest record first, for
// `kalvaro --export-csv` and the History's Export button. Works without a
// display (QCoreApplication is enough).
#pragma once

#include "decode/Severity.h"
#include "journal/JournalDb.h"

#include <QDate>
#include <QString>

#include <optional>

// The header line of the export, exactly. The first eleven columns are those of the first
// exports, as they were (readers find them by place and parse their times); the handling of an
// event and times that say what they are follow: the DVR's clock in UTC and the receive and
// acknowledgement times in local time with the offset, both ISO 8601.
inline constexpr const char* kJournalCsvHeader =
    "No.,Event Name,Time,Information,IP Address,Port,User Name,DVR Model,Received,Sender,"
    "Acknowledged,Severity,DVR Name,Ref,Acknowledged by,Note,Time (UTC),Received (ISO 8601),"
    "Acknowledged (ISO 8601)";

// Whether path names the journal at dbPath or one of SQLite's files beside it (-wal, -shm,
// -journal), also through a link or another spelling of the folder. An export there would
// destroy the journal.
bool IsJournalFile(const QString& path, const QString& dbPath);

// Writes the records received from the start of day since to the end of day
// until (local time; both optional, both inclusive) to outPath. False with
// *error (when given) in words when the journal cannot be read, the file not
// written or outPath is the journal itself; outPath is then left as it was.
// The Severity column follows severities (the severity setting's table).
bool ExportJournalCsv(const QString& dbPath, const QString& outPath, std::optional<QDate> since,
                      std::optional<QDate> until, QString* error,
                      const CSeverityTable& severities = CSeverityTable());
// The same for the records a History filter matches.
bool ExportJournalCsv(const QString& dbPath, const QString& outPath, const CHistoryFilter& filter,
                      QString* error, const CSeverityTable& severities = CSeverityTable());
