#include "journal/JournalDb.h"

#include "decode/EventCellSink.h"
#include "decode/EventDecoders.h"
#include "journal/JournalRecord.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <unordered_map>

#include <sqlite3.h>

namespace {

// One step per version: kMigrations[v] takes a file from version v to v + 1.
// A new version appends a step; a step is never changed once released.
const char* const kMigrations[] = {
    // 0 -> 1: the runs of the program and one record per accepted report. The
    // index on the receive time serves the History's pages, its time filter
    // and the removal of old records.
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, started_ms INTEGER NOT NULL);"
    "CREATE TABLE events(id INTEGER PRIMARY KEY, received INTEGER NOT NULL,"
    " peer INTEGER NOT NULL, port INTEGER NOT NULL, report BLOB NOT NULL, ack INTEGER);"
    "CREATE INDEX events_received ON events(received);",
    // 1 -> 2: the handling of alarms. Who acknowledged a record and why; a record whose
    // automatic launch the launch bound held back (launch = 1); the names the operators give
    // their DVRs, by address; the DVRs that fell silent, each told once, acknowledged as an
    // event is. The open records have an index of their own: they are few, and counted at
    // every start.
    "ALTER TABLE events ADD COLUMN ack_by TEXT;"
    "ALTER TABLE events ADD COLUMN ack_note TEXT;"
    "ALTER TABLE events ADD COLUMN launch INTEGER;"
    "CREATE INDEX events_open ON events(id) WHERE ack IS NULL;"
    "CREATE TABLE dvr_names(peer INTEGER PRIMARY KEY, name TEXT NOT NULL);"
    "CREATE TABLE silences(id INTEGER PRIMARY KEY, peer INTEGER NOT NULL,"
    " last_report INTEGER, told INTEGER NOT NULL, ack INTEGER, ack_by TEXT, ack_note TEXT);"
    "CREATE INDEX silences_told ON silences(told);",
    // 2 -> 3: the acknowledgements of a span, for the shift report, without reading every
    // record. Only acknowledged records are in it, so writing a new record costs nothing more.
    "CREATE INDEX events_ack ON events(ack) WHERE ack IS NOT NULL;",
};
static_assert(std::size(kMigrations) == kJournalSchemaVersion);

// Catches what a decoder writes into columns 1 to 3 of one row.
class CellCapture : public IEventCellSink {
public:
    void SetItemText(int, int column, std::string_view text) override {
        if (column >= 1 && column <= 3)
            m_Cells[static_cast<std::size_t>(column - 1)] =
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    std::array<QString, 3> m_Cells;
};

bool HasText(const QString& s) {
    return !s.trimmed().isEmpty();
}

// "a.b.c.d" with every part 0..255, as a number; nothing for anything else.
std::optional<std::uint32_t> WholeAddress(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint n = part.toUInt(&ok);
        if (!ok || n > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        value = (value << 8) | n;
    }
    return value;
}

// The needle of a filter function, converted once per statement (SQLite keeps
// it with the constant argument between rows).
struct Needle {
    QString text;
    std::optional<std::uint32_t> address;
    // Whether the event name of a code has the text: the name depends on the code alone, and a
    // journal holds few codes, so each is decoded once per statement.
    std::unordered_map<std::uint32_t, bool> nameHas;
};

// The event code of a stored report, read where it lies (bytes 100 to 103; the zero bytes the
// journal leaves off the end are zero).
std::uint32_t CodeOf(sqlite3_value* value) {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    const int size = sqlite3_value_bytes(value);
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | (100 + i < size ? bytes[100 + i] : 0u);
    return code;
}

const Needle* NeedleOf(sqlite3_context* context, sqlite3_value* value, Needle& local) {
    if (auto* cached = static_cast<Needle*>(sqlite3_get_auxdata(context, 1)))
        return cached;
    auto* made = new Needle;
    made->text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                   sqlite3_value_bytes(value))
                     .trimmed();
    made->address = WholeAddress(made->text);
    sqlite3_set_auxdata(context, 1, made, [](void* p) { delete static_cast<Needle*>(p); });
    if (auto* cached = static_cast<Needle*>(sqlite3_get_auxdata(context, 1)))
        return cached;
    // Not kept (out of memory): SQLite has already freed it, work on a copy for this row.
    local.text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                   sqlite3_value_bytes(value))
                     .trimmed();
    local.address = WholeAddress(local.text);
    return &local;
}

EventReport ReportOf(sqlite3_value* value) {
    return LoadReport(static_cast<const std::uint8_t*>(sqlite3_value_blob(value)),
                      static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

bool AddressMatches(const EventReport& report, const Needle& needle) {
    const auto address = report.header.DvrAddress();
    if (needle.address)
        return AddressValue(address) == *needle.address;
    return AddressText(address).contains(needle.text, Qt::CaseInsensitive);
}

void AddressIs(sqlite3_context* context, int, sqlite3_value** argv) {
    Needle local;
    sqlite3_result_int(context,
                       AddressMatches(ReportOf(argv[0]), *NeedleOf(context, argv[1], local)));
}

void NameHas(sqlite3_context* context, int, sqlite3_value** argv) {
    Needle local;
    auto* needle = const_cast<Needle*>(NeedleOf(context, argv[1], local));
    const std::uint32_t code = CodeOf(argv[0]);
    const auto known = needle->nameHas.find(code);
    if (known != needle->nameHas.end()) {
        sqlite3_result_int(context, known->second);
        return;
    }
    EVENT_RECORD record;
    for (int i = 0; i < 4; ++i)
        record.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (24 - 8 * i));
    CellCapture capture;
    DecodeEvent(record, capture, 0);
    const bool has = capture.m_Cells[0].contains(needle->text, Qt::CaseInsensitive);
    needle->nameHas.emplace(code, has);
    sqlite3_result_int(context, has);
}

void TextHas(sqlite3_context* context, int, sqlite3_value** argv) {
    Needle local;
    const Needle* needle = NeedleOf(context, argv[1], local);
    const EventReport report = ReportOf(argv[0]);
    CellCapture capture;
    DecodeEvent(report.record, capture, 0);
    const auto has = [needle](const QString& s) {
        return s.contains(needle->text, Qt::CaseInsensitive);
    };
    const bool match = has(capture.m_Cells[0]) || has(capture.m_Cells[2]) ||
                       has(QString::fromLocal8Bit(report.header.UserName())) ||
                       AddressText(report.header.DvrAddress()).contains(needle->text);
    sqlite3_result_int(context, match);
}

constexpr const char* kSeverityTableType = "CSeverityTable";

void SeverityOf(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* table =
        static_cast<const CSeverityTable*>(sqlite3_value_pointer(argv[1], kSeverityTableType));
    const std::uint32_t code = CodeOf(argv[0]);
    const Severity severity = table ? table->Of(code) : BuiltInSeverity(code);
    sqlite3_result_int(context, static_cast<int>(severity));
}

// One decoded text of the report (1 name, 2 DVR time, 3 information): what the History sorts
// those columns by.
template <int Column> void DecodedText(sqlite3_context* context, int, sqlite3_value** argv) {
    CellCapture capture;
    DecodeEvent(ReportOf(argv[0]).record, capture, 0);
    const QByteArray utf8 = capture.m_Cells[Column - 1].toUtf8();
    sqlite3_result_text(context, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

void SqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}
void StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SqliteStatement Prepare(sqlite3* db, const char* sql, int* rc) {
    sqlite3_stmt* statement = nullptr;
    const int result =
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc)
        *rc = result;
    if (result != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return SqliteStatement(statement);
}

int Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int ReadSchemaVersion(sqlite3* db, int* rc) {
    SqliteStatement statement = Prepare(db, "PRAGMA user_version", rc);
    if (!statement)
        return -1;
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_ROW) {
        *rc = step;
        return -1;
    }
    *rc = SQLITE_OK;
    return sqlite3_column_int(statement.get(), 0);
}

std::int32_t ReadApplicationId(sqlite3* db, int* rc) {
    SqliteStatement statement = Prepare(db, "PRAGMA application_id", rc);
    if (!statement)
        return 0;
    const int step = sqlite3_step(statement.get());
    if (step != SQLITE_ROW) {
        *rc = step;
        return 0;
    }
    *rc = SQLITE_OK;
    return sqlite3_column_int(statement.get(), 0);
}

bool IsUnmarkedJournal(sqlite3* db, int version, int* rc) {
    SqliteStatement tables = Prepare(db, "SELECT count(*) FROM sqlite_master", rc);
    if (!tables)
        return false;
    *rc = sqlite3_step(tables.get());
    if (*rc != SQLITE_ROW)
        return false;
    *rc = SQLITE_OK;
    if (sqlite3_column_int(tables.get(), 0) == 0)
        return version == 0;
    if (version != 1) // the only version released without the mark
        return false;
    // The columns of version 1's tables, in their order.
    const auto columns = [db, rc](const char* sql) {
        QByteArray names;
        SqliteStatement info = Prepare(db, sql, rc);
        if (!info)
            return names;
        while ((*rc = sqlite3_step(info.get())) == SQLITE_ROW) {
            names += reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
            names += ' ';
        }
        if (*rc == SQLITE_DONE)
            *rc = SQLITE_OK;
        return names;
    };
    const QByteArray events = columns("PRAGMA table_info(events)");
    if (*rc != SQLITE_OK)
        return false;
    const QByteArray runs = columns("PRAGMA table_info(runs)");
    return *rc == SQLITE_OK && events == "id received peer port report ack " &&
           runs == "id started_ms ";
}

int MigrateJournal(sqlite3* db, int from) {
    for (int version = from; version < kJournalSchemaVersion; ++version) {
        int rc = Execute(db, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK)
            return rc;
        rc = Execute(db, kMigrations[version]);
        if (rc == SQLITE_OK) {
            const QByteArray setVersion =
                "PRAGMA user_version = " + QByteArray::number(version + 1);
            rc = Execute(db, setVersion.constData());
        }
        if (rc == SQLITE_OK)
            rc = Execute(db, "COMMIT");
        if (rc != SQLITE_OK) {
            Execute(db, "ROLLBACK");
            return rc;
        }
    }
    return SQLITE_OK;
}

SqliteDb OpenJournalForReading(const QString& path, QString* error) {
    if (!QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("There is no journal at %1.").arg(path);
        return nullptr;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteDb db(raw);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("The journal %1 cannot be opened: %2")
                         .arg(path, QString::fromUtf8(sqlite3_errstr(rc)));
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 100);
    RegisterJournalFunctions(db.get());
    return db;
}

JournalRow ReadJournalRow(sqlite3_stmt* statement) {
    JournalRow row;
    row.id = sqlite3_column_int64(statement, 0);
    row.receivedMs = sqlite3_column_int64(statement, 1);
    row.peerAddress =
        AddressFromValue(static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2)));
    row.peerPort = static_cast<std::uint16_t>(sqlite3_column_int(statement, 3));
    row.report = LoadReport(static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 4)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, 4)));
    if (sqlite3_column_type(statement, 5) != SQLITE_NULL)
        row.acknowledgedMs = sqlite3_column_int64(statement, 5);
    return row;
}

QString FilterConditions(const CHistoryFilter& filter) {
    QStringList conditions;
    if (filter.fromMs)
        conditions << QStringLiteral("received >= ?");
    if (filter.toMs)
        conditions << QStringLiteral("received <= ?");
    if (HasText(filter.address))
        // A whole address compares the stored bytes without decoding the report
        // (0.0.0.0 may have lost its bytes with the trailing zeros: decoded).
        conditions << (WholeAddress(filter.address).value_or(0) != 0
                           ? QStringLiteral("substr(report, 15, 4) = ?")
                           : QStringLiteral("kv_address_is(report, ?)"));
    if (HasText(filter.eventName))
        conditions << QStringLiteral("kv_name_has(report, ?)");
    if (HasText(filter.text))
        conditions << QStringLiteral("kv_text_has(report, ?)");
    if (filter.openOnly)
        conditions << QStringLiteral("ack IS NULL");
    if (filter.severity)
        conditions << QStringLiteral("kv_severity(report, ?) = ?");
    return conditions.join(QStringLiteral(" AND "));
}

int BindFilter(sqlite3_stmt* statement, const CHistoryFilter& filter, int first) {
    int at = first;
    if (filter.fromMs)
        sqlite3_bind_int64(statement, at++, *filter.fromMs);
    if (filter.toMs)
        sqlite3_bind_int64(statement, at++, *filter.toMs);
    if (const auto whole = WholeAddress(filter.address); whole.value_or(0) != 0) {
        const auto bytes = AddressFromValue(*whole);
        sqlite3_bind_blob(statement, at++, bytes.data(), 4, SQLITE_TRANSIENT);
    } else if (HasText(filter.address)) {
        const QByteArray utf8 = filter.address.trimmed().toUtf8();
        sqlite3_bind_text(statement, at++, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    for (const QString* text : {&filter.eventName, &filter.text}) {
        if (!HasText(*text))
            continue;
        const QByteArray utf8 = text->trimmed().toUtf8();
        sqlite3_bind_text(statement, at++, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    }
    if (filter.severity) {
        at = BindSeverityTable(statement, at, &filter.severities);
        sqlite3_bind_int(statement, at++, static_cast<int>(*filter.severity));
    }
    return at;
}

int BindSeverityTable(sqlite3_stmt* statement, int at, const CSeverityTable* table) {
    sqlite3_bind_pointer(statement, at, const_cast<CSeverityTable*>(table), kSeverityTableType,
                         nullptr);
    return at + 1;
}

bool RegisterJournalFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    return sqlite3_create_function_v2(db, "kv_address_is", 2, flags, nullptr, AddressIs, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_name_has", 2, flags, nullptr, NameHas, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_text_has", 2, flags, nullptr, TextHas, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_severity", 2, flags, nullptr, SeverityOf, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_name", 1, flags, nullptr, DecodedText<1>, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_time", 1, flags, nullptr, DecodedText<2>, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "kv_info", 1, flags, nullptr, DecodedText<3>, nullptr,
                                      nullptr, nullptr) == SQLITE_OK;
}

ReportTexts TextsOf(const EventReport& report) {
    CellCapture capture;
    DecodeEvent(report.record, capture, 0);
    ReportTexts texts;
    texts.eventName = std::move(capture.m_Cells[0]);
    texts.time = std::move(capture.m_Cells[1]);
    texts.information = std::move(capture.m_Cells[2]);
    texts.address = AddressText(report.header.DvrAddress());
    texts.port = QString::number(report.header.DvrPort());
    texts.userName = QString::fromLocal8Bit(report.header.UserName());
    // The report carries no model; the column stays empty as in the event list.
    return texts;
}

QString AddressText(const std::array<std::uint8_t, 4>& a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

QString LocalTimeText(std::int64_t ms, const QString& format) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(format);
}

QString CLocalTimeTexts::Text(std::int64_t ms, const QString& format) {
    // Rounded down, also before 1970.
    const std::int64_t quarter = ms / kQuarterMs - (ms % kQuarterMs < 0 ? 1 : 0);
    if (quarter != m_nQuarter) {
        const int first = QDateTime::fromMSecsSinceEpoch(quarter * kQuarterMs).offsetFromUtc();
        const int last =
            QDateTime::fromMSecsSinceEpoch((quarter + 1) * kQuarterMs - 1).offsetFromUtc();
        m_nQuarter = quarter;
        m_OffsetSeconds = first == last ? std::optional<int>(first) : std::nullopt;
    }
    if (!m_OffsetSeconds)
        return LocalTimeText(ms, format);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, *m_OffsetSeconds).toString(format);
}
