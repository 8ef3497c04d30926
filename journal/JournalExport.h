// The journal as CSV (RFC 4180, UTF-8, CRLF), oldest record first, for
// `kalvaro --export-csv` and the History's Export button. Works without a
// display (QCoreApplication is enough).
#pragma once

#include "journal/JournalDb.h"

#include <QDate>
#include <QString>

#include <optional>

// The header line of the export, exactly.
inline constexpr const char* kJournalCsvHeader =
    "No.,Event Name,Time,Information,IP Address,Port,User Name,DVR Model,Received,Sender,"
    "Acknowledged";

// Whether path names the journal at dbPath or one of SQLite's files beside it (-wal, -shm,
// -journal), also through a link or another spelling of the folder. An export there would
// destroy the journal.
bool IsJournalFile(const QString& path, const QString& dbPath);

// Writes the records received from the start of day since to the end of day
// until (local time; both optional, both inclusive) to outPath. False with
// *error (when given) in words when the journal cannot be read, the file not
// written or outPath is the journal itself; outPath is then left as it was.
bool ExportJournalCsv(const QString& dbPath, const QString& outPath, std::optional<QDate> since,
                      std::optional<QDate> until, QString* error);
// The same for the records a History filter matches.
bool ExportJournalCsv(const QString& dbPath, const QString& outPath, const CHistoryFilter& filter,
                      QString* error);
