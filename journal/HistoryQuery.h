// The History's queries, run on a thread of their own with a read connection of their own, so
// that a search over millions of records never holds the window.
//
// A request carries a generation: the model starts a new one for each search, and a query of
// an older generation is not started, or is interrupted where it stands (SQLite's progress
// handler), once a newer one has been asked for. Results go back to the model through its
// event loop; the model drops any that are not of its current generation.
//
// Pages are found by keyset: the next rows after the last one shown in the sort's order
// (sort key, received, id), never by OFFSET. In the order of receipt, "open only" reads the
// index of the open records (they are few); the other filters are tested on each record the
// page passes over, newest first, the event name and the severity from the code alone (each
// code decoded once per query). An index by event code or address, tried, halved what the
// journal's writer stores a second; the filters do without.
#pragma once

#include "journal/JournalDb.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The History's columns: the event list's ten, then what the journal adds.
enum HistoryColumn {
    kHistNo = 0,
    kHistEventName,
    kHistTime,
    kHistInformation,
    kHistAddress,
    kHistPort,
    kHistUserName,
    kHistDvrModel,
    kHistReceived,
    kHistAcknowledged,
    kHistSeverity,
    kHistDvrName,
    kHistRef,
    kHistAcknowledgedBy,
    kHistNote,
    kHistoryColumnCount,
};

// The order of the rows: by a column, ties by receipt; newest first by default.
struct CHistorySort {
    int column = kHistReceived;
    bool ascending = false;
    bool IsReceipt() const { return column == kHistReceived || column == kHistDvrModel; }
};

// A value of a sort key as SQLite gave it, to start the next page after.
struct HistorySortValue {
    int type = 5; // SQLITE_NULL
    std::int64_t number = 0;
    double real = 0;
    QByteArray bytes;
};

struct HistoryRow {
    JournalRow record;
    QString ackBy, note, dvrName;
    HistorySortValue key; // the sort column's value
};

struct HistoryPageRequest {
    enum Kind { First, More, Newer };
    std::uint64_t generation = 0;
    Kind kind = First;
    CHistoryFilter filter;
    CHistorySort sort;
    std::optional<HistoryRow> after; // More: older than it in the sort; Newer: received after it
    int limit = 0;                   // 0: the model's page size
};

struct HistoryPageResult {
    std::uint64_t generation = 0;
    HistoryPageRequest::Kind kind = HistoryPageRequest::First;
    std::vector<HistoryRow> rows;
    QString error;
};

class CHistoryQuery {
public:
    // latest is the newest generation asked for: a query of an older one stops.
    CHistoryQuery(const QString& dbPath, const std::atomic<std::uint64_t>& latest);
    ~CHistoryQuery();
    CHistoryQuery(const CHistoryQuery&) = delete;
    CHistoryQuery& operator=(const CHistoryQuery&) = delete;

    HistoryPageResult Page(const HistoryPageRequest& request);
    // Records the filter matches; -1 with *error when the journal cannot be read (or the
    // count was overtaken by a newer search: *error is then empty).
    std::int64_t Count(std::uint64_t generation, const CHistoryFilter& filter, QString* error);
    // Open records of runs before runId (all open ones while runId is unknown, -1).
    std::int64_t OpenBefore(std::int64_t runId, QString* error);

private:
    struct Arm;
    bool EnsureOpen(QString* error);
    // The index ranges that serve the filter; *usable false when none do (a scan of the
    // receive times then). *rest is the filter without the parts the ranges test already.
    std::vector<Arm> ArmsFor(const CHistoryFilter& filter, bool* usable, CHistoryFilter* rest);
    static int OnProgress(void* self);

    QString m_strPath;
    SqliteDb m_pDb;
    const std::atomic<std::uint64_t>& m_nLatest;
    std::uint64_t m_nRunning = 0; // the generation of the query running
    bool m_bIndexed = false;      // the file has the index of the open records (version 2 on)
};
