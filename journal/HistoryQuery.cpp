/*
 * Builds and runs the SQL that reads the journal's events a page at a time and counts those a
 * filter matches. Page turns the filter, the sort and the last known row into one statement, binds
 * its parameters in the order of the text, and copies out the rows with the key the next page
 * starts after. Count and Page both take their index ranges from ArmsFor. Each query sets
 * m_nRunning first; SQLite's progress handler compares it with the shared m_nLatest and interrupts
 * a query that has been overtaken. The connection opens at the first query and is kept for later
 * ones.
 */
#include "journal/HistoryQuery.h"

#include "journal/JournalRecord.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

namespace {

// The columns a row is read from, after the sort key (column 0).
const char* const kRowColumns = "id, received, peer, port, report, ack, ack_by, ack_note,"
                                " (SELECT name FROM dvr_names WHERE dvr_names.peer = events.peer)";

// The sort key of a column as SQL. Values that may be NULL are given one of their type, so that
// the keyset's comparison holds for every row.
QString SortExpression(int column) {
    // The text goes into the SELECT list and into the keyset's WHERE alike, so it must give the
    // same value for a row in both places.
    switch (column) {
    case kHistNo:
        // The low 32 bits of the id. Ids that differ only above them share this key, and received
        // and id then decide the order.
        return QStringLiteral("(id & 4294967295)");
    case kHistEventName:
        return QStringLiteral("kv_name(report)");
    case kHistTime:
        return QStringLiteral("kv_time(report)");
    case kHistInformation:
        return QStringLiteral("kv_info(report)");
    case kHistAddress:
        return QLatin1String(kSqlDvrAddress);
    case kHistPort:
        // substr counts from 1, so this is two bytes from offset 18 of the report. They are
        // compared as bytes, the first one first.
        return QStringLiteral("substr(report, 19, 2)");
    case kHistUserName:
        return QStringLiteral("substr(report, 21, 32)");
    case kHistAcknowledged:
        return QStringLiteral("coalesce(ack, 0)");
    case kHistSeverity:
        return QStringLiteral("kv_severity(report, :severities)");
    case kHistDvrName:
        return QStringLiteral(
            "coalesce((SELECT name FROM dvr_names WHERE dvr_names.peer = events.peer), '')");
    case kHistRef:
        return QStringLiteral("id");
    case kHistAcknowledgedBy:
        return QStringLiteral("coalesce(ack_by, '')");
    case kHistNote:
        return QStringLiteral("coalesce(ack_note, '')");
    default: // the receive time itself, and the empty model column
        // A constant key leaves the order to received and id.
        return QStringLiteral("0");
    }
}

// A NULL column comes as a null pointer with a length of 0 and gives a null QString.
QString Text(sqlite3_stmt* statement, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Keeps the storage class with the value, because SQLite orders by class before value (numbers,
// then text, then blobs): a blob key bound back as text would sort before the table's blobs, and
// the next page would start in the wrong place.
HistorySortValue ValueOf(sqlite3_stmt* statement, int column) {
    HistorySortValue v;
    v.type = sqlite3_column_type(statement, column);
    switch (v.type) {
    case SQLITE_INTEGER:
        v.number = sqlite3_column_int64(statement, column);
        break;
    case SQLITE_FLOAT:
        v.real = sqlite3_column_double(statement, column);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        // A copy, since SQLite's pointer holds only until the statement's next step.
        v.bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                             sqlite3_column_bytes(statement, column));
        break;
    default:
        break;
    }
    return v;
}

// The counterpart of ValueOf. SQLITE_TRANSIENT has SQLite copy the bytes at once, so v need not
// outlive the statement.
void Bind(sqlite3_stmt* statement, int at, const HistorySortValue& v) {
    switch (v.type) {
    case SQLITE_INTEGER:
        sqlite3_bind_int64(statement, at, v.number);
        break;
    case SQLITE_FLOAT:
        sqlite3_bind_double(statement, at, v.real);
        break;
    case SQLITE_TEXT:
        sqlite3_bind_text(statement, at, v.bytes.constData(), static_cast<int>(v.bytes.size()),
                          SQLITE_TRANSIENT);
        break;
    case SQLITE_BLOB:
        sqlite3_bind_blob(statement, at, v.bytes.constData(), static_cast<int>(v.bytes.size()),
                          SQLITE_TRANSIENT);
        break;
    default:
        sqlite3_bind_null(statement, at);
        break;
    }
}

// sqlite3_errmsg tells of the connection's latest call, so this must run before another call is
// made on db.
QString ReadError(const QString& path, sqlite3* db) {
    return QCoreApplication::translate("CHistoryModel", "The journal %1 cannot be read: %2")
        .arg(path, QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace

// One index range: the rows of one event code, or the open rows.
struct CHistoryQuery::Arm {
    // Goes into INDEXED BY, which makes the statement fail to prepare, rather than scan, when the
    // file has no such index. Hence ArmsFor offers an arm only if m_bIndexed is set.
    const char* index;
    QString condition;
    QByteArray value; // bound to the condition's '?' (none for the open rows)
};

// Opens nothing yet. latest is kept by reference and must outlive this object.
CHistoryQuery::CHistoryQuery(const QString& dbPath, const std::atomic<std::uint64_t>& latest)
    : m_strPath(dbPath), m_nLatest(latest) {}

CHistoryQuery::~CHistoryQuery() = default;

// A result other than 0 makes SQLite end the running step with SQLITE_INTERRUPT. With generation 7
// running, a latest of 7 lets it go on and 8 stops it. Page and Count also call this directly, to
// skip a query that was overtaken before it began.
int CHistoryQuery::OnProgress(void* self) {
    const auto* query = static_cast<const CHistoryQuery*>(self);
    return query->m_nLatest.load(std::memory_order_relaxed) > query->m_nRunning ? 1 : 0;
}

// False with an empty *error means there is nothing to read yet: Count and OpenBefore then give 0,
// and Page an empty page. A failure leaves m_pDb empty, so the next query tries again and finds a
// file made in the meantime.
bool CHistoryQuery::EnsureOpen(QString* error) {
    if (m_pDb)
        return true;
    QString why;
    m_pDb = OpenJournalForReading(m_strPath, &why);
    if (!m_pDb) {
        // No file yet is no error: nothing has been journaled.
        *error = QFileInfo::exists(m_strPath) ? why : QString();
        return false;
    }
    int rc = SQLITE_OK;
    // A version below 1, read without an error, is treated like a missing file: *error stays empty
    // and the connection is closed again.
    const int version = ReadSchemaVersion(m_pDb.get(), &rc);
    if (rc != SQLITE_OK || version < 1) {
        *error = rc == SQLITE_OK ? QString()
                                 : QCoreApplication::translate("CHistoryModel",
                                                               "The journal %1 cannot be read: %2")
                                       .arg(m_strPath, QString::fromUtf8(sqlite3_errstr(rc)));
        m_pDb.reset();
        return false;
    }
    // A journal of the first version has no index of the open records.
    m_bIndexed = version >= 2;
    // Runs about once per 1000 instructions of SQLite's virtual machine. SQLite keeps the this
    // pointer, so the object must stay at its address while the connection is open; the class
    // cannot be copied.
    sqlite3_progress_handler(m_pDb.get(), 1000, &CHistoryQuery::OnProgress, this);
    return true;
}

// Gives one arm for openOnly on an indexed file. Otherwise it gives none, with *usable false and
// the whole filter still in *rest.
std::vector<CHistoryQuery::Arm> CHistoryQuery::ArmsFor(const CHistoryFilter& filter, bool* usable,
                                                       CHistoryFilter* rest) {
    *usable = false;
    *rest = filter;
    std::vector<Arm> arms;
    if (!m_bIndexed)
        return arms;
    if (filter.openOnly) {
        *usable = true;
        // The open records are few (the ones a run left are what History opens on): read
        // through their index and put in order.
        arms.push_back({"events_open", QStringLiteral("ack IS NULL"), {}});
        // The arm's condition tests this already. An address filter, say, stays in *rest and is
        // joined to the arm with AND.
        rest->openOnly = false;
        return arms;
    }
    return arms;
}

// An overtaken request, or one with no journal yet, gives no rows and no error. Generation and
// kind are set before that is tested, so that such a result can still be matched to its request.
HistoryPageResult CHistoryQuery::Page(const HistoryPageRequest& request) {
    HistoryPageResult result;
    result.generation = request.generation;
    result.kind = request.kind;
    m_nRunning = request.generation;
    if (OnProgress(this) || !EnsureOpen(&result.error))
        return result;
    // Newer ignores the chosen sort: it reads by receipt, newest first, whatever column orders the
    // table.
    const bool newer = request.kind == HistoryPageRequest::Newer;
    const bool receipt = newer || request.sort.IsReceipt();
    bool usable = false;
    CHistoryFilter filter = request.filter;
    // Arms serve only the order of receipt. Newer goes without them too, so its filter keeps
    // openOnly as a plain condition.
    const std::vector<Arm> arms =
        receipt && !newer ? ArmsFor(request.filter, &usable, &filter) : std::vector<Arm>();
    const bool ascending = !newer && request.sort.ascending;
    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    // After a row with received 5000 and id 12, descending order goes on with pairs below it, such
    // as (5000, 11) or (4999, 90). Ascending order and Newer take those above, such as (5000, 13).
    const QString after = ascending || newer ? QStringLiteral(" > ") : QStringLiteral(" < ");
    const QString sortKey = receipt ? QStringLiteral("0") : SortExpression(request.sort.column);
    const bool keyset = request.after.has_value();
    // sk is output column 9, behind the nine of kRowColumns, and the reading loop relies on these
    // positions. The order of receipt selects it too, as a plain 0, so that they hold.
    const QString select =
        QStringLiteral("SELECT %1, %2 AS sk FROM events").arg(QLatin1String(kRowColumns), sortKey);
    QString conditions = FilterConditions(filter);
    if (keyset) {
        if (!conditions.isEmpty())
            conditions += QStringLiteral(" AND ");
        // The comparison lists the terms of ORDER BY in the same order. Leaving one out would skip
        // or repeat rows wherever a page ends among equal keys.
        conditions += receipt ? QStringLiteral("(received, id)") + after + QStringLiteral("(?, ?)")
                              : QStringLiteral("(%1, received, id)").arg(sortKey) + after +
                                    QStringLiteral("(?, ?, ?)");
    }
    const QString where = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions;
    // id comes last, so that rows equal in key and receive time keep a fixed order from page to
    // page.
    const QString order = receipt
                              ? QStringLiteral(" ORDER BY received%1, id%1").arg(direction)
                              : QStringLiteral(" ORDER BY sk%1, received%1, id%1").arg(direction);

    QString sql;
    if (!usable) {
        sql = select + where + order + QStringLiteral(" LIMIT ?");
    } else if (arms.empty()) {
        return result; // no DVR or event of the journal matches
    } else {
        QStringList parts;
        // SQLite takes no ORDER BY or LIMIT directly in a member of a UNION ALL, hence the SELECT
        // * around each arm. The first rows of the whole, up to the limit, lie within the first
        // rows of the arms, so no arm has to read further.
        for (const Arm& arm : arms)
            parts << QStringLiteral("SELECT * FROM (%1 INDEXED BY %2 WHERE %3%4%5 LIMIT ?)")
                         .arg(select, QLatin1String(arm.index), arm.condition,
                              conditions.isEmpty() ? QString() : QStringLiteral(" AND "),
                              conditions + order);
        // The union is ordered by output position: 2 is received and 1 is id.
        sql = parts.join(QStringLiteral(" UNION ALL ")) +
              QStringLiteral(" ORDER BY 2%1, 1%1 LIMIT ?").arg(direction);
    }
    const QByteArray utf8 = sql.toUtf8();
    SqliteStatement statement = Prepare(m_pDb.get(), utf8.constData());
    if (!statement) {
        result.error = ReadError(m_strPath, m_pDb.get());
        return result;
    }
    sqlite3_stmt* s = statement.get();
    // The severity table of a sort by severity is the first parameter, where it is named.
    int at = 1;
    // A named parameter has one index however often it occurs, so a single bind serves both the
    // SELECT and the keyset.
    if (sqlite3_bind_parameter_index(s, ":severities") == 1)
        at = BindSeverityTable(s, 1, &filter.severities);
    // The order must match the text: arm value, filter, keyset, limit. For a further page of open
    // records with no other filter, parameter 1 is received, 2 the id, 3 the arm's limit and 4 the
    // limit of the whole. at runs on from arm to arm, because each '?' has a number of its own.
    const auto bindPart = [&](const Arm* arm) {
        if (arm && !arm->value.isNull())
            sqlite3_bind_blob(s, at++, arm->value.constData(), static_cast<int>(arm->value.size()),
                              SQLITE_TRANSIENT);
        at = BindFilter(s, filter, at);
        if (keyset) {
            if (!receipt)
                Bind(s, at++, request.after->key);
            sqlite3_bind_int64(s, at++, request.after->record.receivedMs);
            sqlite3_bind_int64(s, at++, request.after->record.id);
        }
        sqlite3_bind_int(s, at++, request.limit);
    };
    if (!usable) {
        bindPart(nullptr);
    } else {
        for (const Arm& arm : arms)
            bindPart(&arm);
        sqlite3_bind_int(s, at++, request.limit);
    }
    // The limit must be a real page size by now: 0 gives an empty page, and a negative one cast to
    // size_t would make reserve throw.
    result.rows.reserve(static_cast<std::size_t>(request.limit));
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        HistoryRow row;
        row.record = ReadJournalRow(s);
        row.ackBy = Text(s, 6);
        row.note = Text(s, 7);
        row.dvrName = Text(s, 8);
        row.key = ValueOf(s, 9);
        result.rows.push_back(std::move(row));
    }
    if (rc == SQLITE_INTERRUPT) {
        result.rows.clear(); // overtaken: the model drops it anyway
    } else if (rc != SQLITE_DONE) {
        result.error = ReadError(m_strPath, m_pDb.get());
    }
    // A reader holds no snapshot between pages: the writer's checkpoints go on.
    sqlite3_reset(s);
    return result;
}

// -1 with an empty *error means overtaken; a journal that does not exist yet counts as 0.
std::int64_t CHistoryQuery::Count(std::uint64_t generation, const CHistoryFilter& filter,
                                  QString* error) {
    m_nRunning = generation;
    error->clear();
    if (OnProgress(this))
        return -1;
    if (!EnsureOpen(error))
        return error->isEmpty() ? 0 : -1;
    bool usable = false;
    CHistoryFilter rest;
    const std::vector<Arm> arms = ArmsFor(filter, &usable, &rest);
    const QString conditions = FilterConditions(rest);
    std::int64_t total = 0;
    // Adds the count of one arm to total, or that of the whole table when arm is null. Arms must
    // not overlap, or a record in two of them would count twice.
    const auto count = [&](const Arm* arm) -> bool {
        QString where = arm ? arm->condition : QString();
        if (!conditions.isEmpty())
            where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + conditions;
        const QByteArray sql =
            QStringLiteral("SELECT count(*) FROM events%1%2")
                .arg(arm ? QStringLiteral(" INDEXED BY ") + QLatin1String(arm->index) : QString(),
                     where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where)
                .toUtf8();
        SqliteStatement statement = Prepare(m_pDb.get(), sql.constData());
        if (!statement) {
            *error = ReadError(m_strPath, m_pDb.get());
            return false;
        }
        int at = 1;
        if (arm && !arm->value.isNull())
            sqlite3_bind_blob(statement.get(), at++, arm->value.constData(),
                              static_cast<int>(arm->value.size()), SQLITE_TRANSIENT);
        BindFilter(statement.get(), rest, at);
        // count(*) gives one row even when nothing matches, so a result other than SQLITE_ROW is a
        // failure or an interruption.
        const int rc = sqlite3_step(statement.get());
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_INTERRUPT)
                *error = ReadError(m_strPath, m_pDb.get());
            return false;
        }
        total += sqlite3_column_int64(statement.get(), 0);
        return true;
    };
    if (!usable)
        return count(nullptr) ? total : -1;
    for (const Arm& arm : arms) {
        if (!count(&arm))
            return -1;
    }
    return total;
}

std::int64_t CHistoryQuery::OpenBefore(std::int64_t runId, QString* error) {
    // With no generation passed in, it takes the latest one, so only a search asked for from here
    // on interrupts it.
    m_nRunning = m_nLatest.load();
    error->clear();
    if (!EnsureOpen(error))
        return error->isEmpty() ? 0 : -1;
    // Through the index of the open records, which are few.
    SqliteStatement statement = Prepare(
        m_pDb.get(), runId < 0 ? "SELECT count(*) FROM events WHERE ack IS NULL"
                               : "SELECT count(*) FROM events WHERE ack IS NULL AND id < ?");
    if (!statement) {
        *error = ReadError(m_strPath, m_pDb.get());
        return -1;
    }
    // The bound is the id of number 0 in this run, so smaller ids belong to earlier runs. For a
    // negative runId the statement has no parameter to bind.
    if (runId >= 0)
        sqlite3_bind_int64(statement.get(), 1, JournalRecordId(runId, 0));
    if (sqlite3_step(statement.get()) != SQLITE_ROW) {
        *error = ReadError(m_strPath, m_pDb.get());
        return -1;
    }
    return sqlite3_column_int64(statement.get(), 0);
}
