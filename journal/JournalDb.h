// What the journal's writer, the History model and the export share: the
// schema and its migrations, handles that close themselves, the filter of the
// History and the texts of a stored report.
#pragma once

#include "decode/Severity.h"
#include "intake/ReportReader.h"

#include <QString>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The schema this program writes (PRAGMA user_version). A file of a higher
// version is left alone.
constexpr int kJournalSchemaVersion = 3;
// What marks a file as a Kalvaro journal (PRAGMA application_id, "KLVR"): written when the file
// is made, so that another program's database under the journal's name is told apart.
constexpr std::int32_t kJournalApplicationId = 0x4B4C5652;

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares sql; null (with *rc set when given) when it does not prepare.
SqliteStatement Prepare(sqlite3* db, const char* sql, int* rc = nullptr);
// Runs statements without results; the SQLite result code.
int Execute(sqlite3* db, const char* sql);
// PRAGMA user_version, or -1 with *rc set when it cannot be read.
int ReadSchemaVersion(sqlite3* db, int* rc);
// PRAGMA application_id, or 0 with *rc set when it cannot be read.
std::int32_t ReadApplicationId(sqlite3* db, int* rc);
// Whether a file without the mark is a journal all the same: an empty file (no tables), or one
// of a version this program knows with the tables of that version (written before the mark
// was). *rc is set when the file cannot be read.
bool IsUnmarkedJournal(sqlite3* db, int version, int* rc);
// Brings a file of version from (0 = empty) up to kJournalSchemaVersion, one
// step and one transaction per version. The SQLite result code.
int MigrateJournal(sqlite3* db, int from);

// Opens kalvaro.db for reading only; null with *error set when it cannot.
SqliteDb OpenJournalForReading(const QString& path, QString* error);

// One record as read back.
struct JournalRow {
    std::int64_t id = 0; // run << 32 | seq
    std::int64_t receivedMs = 0;
    std::optional<std::int64_t> acknowledgedMs;
    std::array<std::uint8_t, 4> peerAddress{};
    std::uint16_t peerPort = 0;
    EventReport report;
};
// The column list ReadJournalRow expects, in its order.
inline constexpr const char* kJournalRowColumns = "id, received, peer, port, report, ack";
JournalRow ReadJournalRow(sqlite3_stmt* statement);

// The History's filter: every part is optional and all given parts must match.
struct CHistoryFilter {
    std::optional<std::int64_t> fromMs; // received at or after
    std::optional<std::int64_t> toMs;   // received at or before
    QString address;       // a whole IPv4 address matches exactly, anything else as part of it
    QString eventName;     // part of the event name, any case
    QString text;          // part of the event name, information, user name, DVR model or address
    bool openOnly = false; // not acknowledged
    std::optional<Severity> severity; // exactly this severity, by severities
    CSeverityTable severities;        // the table the severity is read from
};
// The filter as SQL conditions joined by AND, each value a '?' (empty: no condition).
QString FilterConditions(const CHistoryFilter& filter);
// Binds the filter's values from parameter index first on; returns the next index.
int BindFilter(sqlite3_stmt* statement, const CHistoryFilter& filter, int first);
// The functions the conditions call; registered on every connection that filters.
bool RegisterJournalFunctions(sqlite3* db);

// Where a report's parts lie in the stored bytes, as SQL (1-based, as substr counts).
inline constexpr const char* kSqlDvrAddress = "substr(report, 15, 4)";
inline constexpr const char* kSqlEventCode = "substr(report, 101, 4)";
// Severity of the stored report's code by a table bound as a pointer (BindSeverityTable).
int BindSeverityTable(sqlite3_stmt* statement, int at, const CSeverityTable* table);

// The texts the event list shows for a report.
struct ReportTexts {
    QString eventName, time, information, address, port, userName, dvrModel;
};
ReportTexts TextsOf(const EventReport& report);
QString AddressText(const std::array<std::uint8_t, 4>& address);
// Local time of ms since 1970 in format (QDateTime's form).
QString LocalTimeText(std::int64_t ms, const QString& format);

// The same texts as LocalTimeText, for many times in a row (an export). Looking the local
// offset up is most of a conversion (the C library checks the time zone file at each one), and
// the records of a journal come in order of time: the offset is looked up once per quarter of
// an hour, at its first and last millisecond, and used for the times in between when both
// agree. A quarter with a change of the clocks in it is converted time by time. The format
// names no time zone ("t"), which would read as an offset.
class CLocalTimeTexts {
public:
    QString Text(std::int64_t ms, const QString& format);

private:
    static constexpr std::int64_t kQuarterMs = 15 * 60 * 1000;
    // The quarter looked at last; none at first (no time falls in the lowest quarter).
    std::int64_t m_nQuarter = std::numeric_limits<std::int64_t>::min();
    std::optional<int> m_OffsetSeconds; // of m_nQuarter, when the same all through it
};
