#include "journal/HistoryModel.h"

#include "journal/JournalRecord.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace {

const char* const kHistoryTitles[kHistoryColumnCount] = {
    QT_TRANSLATE_NOOP("CHistoryModel", "No."),
    QT_TRANSLATE_NOOP("CHistoryModel", "Event Name"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Time"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Information"),
    QT_TRANSLATE_NOOP("CHistoryModel", "IP Address"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Port"),
    QT_TRANSLATE_NOOP("CHistoryModel", "User Name"),
    QT_TRANSLATE_NOOP("CHistoryModel", "DVR Model"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Received"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Acknowledged")};

const QString kShownTime = QStringLiteral("yyyy/MM/dd HH:mm:ss");

} // namespace

CHistoryModel::CHistoryModel(const QString& dbPath, QObject* parent)
    : QAbstractTableModel(parent), m_strPath(dbPath) {
    Search({});
}

bool CHistoryModel::EnsureOpen() {
    if (m_pDb)
        return true;
    QString error;
    m_pDb = OpenJournalForReading(m_strPath, &error);
    if (!m_pDb) {
        // No file yet is no error: nothing has been journaled.
        m_strError = QFileInfo::exists(m_strPath) ? error : QString();
        return false;
    }
    int rc = SQLITE_OK;
    const int version = ReadSchemaVersion(m_pDb.get(), &rc);
    if (rc != SQLITE_OK || version < 1) {
        m_strError = rc == SQLITE_OK ? QString()
                                     : tr("The journal %1 cannot be read: %2")
                                           .arg(m_strPath, QString::fromUtf8(sqlite3_errstr(rc)));
        m_pDb.reset();
        return false;
    }
    m_strError.clear();
    return true;
}

std::vector<JournalRow> CHistoryModel::Query(const JournalRow* key, bool newer, int limit) {
    std::vector<JournalRow> rows;
    if (!EnsureOpen())
        return rows;
    QString conditions = FilterConditions(m_Filter);
    if (key) {
        if (!conditions.isEmpty())
            conditions += QStringLiteral(" AND ");
        conditions += newer ? QStringLiteral("(received, id) > (?, ?)")
                            : QStringLiteral("(received, id) < (?, ?)");
    }
    const QByteArray sql =
        QStringLiteral("SELECT %1 FROM events%2 ORDER BY received DESC, id DESC LIMIT ?")
            .arg(QLatin1String(kJournalRowColumns),
                 conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions)
            .toUtf8();
    int rc = SQLITE_OK;
    SqliteStatement select = Prepare(m_pDb.get(), sql.constData(), &rc);
    if (!select) {
        m_strError = tr("The journal %1 cannot be read: %2")
                         .arg(m_strPath, QString::fromUtf8(sqlite3_errmsg(m_pDb.get())));
        return rows;
    }
    int at = BindFilter(select.get(), m_Filter, 1);
    if (key) {
        sqlite3_bind_int64(select.get(), at++, key->receivedMs);
        sqlite3_bind_int64(select.get(), at++, key->id);
    }
    sqlite3_bind_int(select.get(), at, limit);
    rows.reserve(static_cast<std::size_t>(limit));
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        rows.push_back(ReadJournalRow(select.get()));
    if (rc != SQLITE_DONE)
        m_strError = tr("The journal %1 cannot be read: %2")
                         .arg(m_strPath, QString::fromUtf8(sqlite3_errmsg(m_pDb.get())));
    // A reader holds no snapshot between pages: the writer's checkpoints go on.
    sqlite3_reset(select.get());
    return rows;
}

void CHistoryModel::Search(const CHistoryFilter& filter) {
    beginResetModel();
    m_pDb.reset();
    m_Filter = filter;
    m_nDecodedRow = -1;
    m_Rows = Query(nullptr, false, m_nPageSize);
    m_bAtEnd = static_cast<int>(m_Rows.size()) < m_nPageSize;
    endResetModel();
}

void CHistoryModel::Refresh() {
    if (m_Rows.empty()) {
        std::vector<JournalRow> rows = Query(nullptr, false, m_nPageSize);
        if (rows.empty())
            return;
        beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
        m_Rows = std::move(rows);
        m_bAtEnd = static_cast<int>(m_Rows.size()) < m_nPageSize;
        m_nDecodedRow = -1;
        endInsertRows();
        return;
    }
    std::vector<JournalRow> newer = Query(&m_Rows.front(), true, m_nPageSize + 1);
    if (newer.empty())
        return;
    if (static_cast<int>(newer.size()) > m_nPageSize) {
        Search(m_Filter);
        return;
    }
    beginInsertRows({}, 0, static_cast<int>(newer.size()) - 1);
    m_Rows.insert(m_Rows.begin(), std::make_move_iterator(newer.begin()),
                  std::make_move_iterator(newer.end()));
    m_nDecodedRow = -1;
    endInsertRows();
}

void CHistoryModel::MarkAcknowledged(const QList<qint64>& ids, qint64 timeMs) {
    if (ids.isEmpty() || m_Rows.empty())
        return;
    std::vector<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    for (int row = 0; row < static_cast<int>(m_Rows.size()); ++row) {
        JournalRow& r = m_Rows[static_cast<std::size_t>(row)];
        if (!r.acknowledgedMs && std::binary_search(sorted.begin(), sorted.end(), r.id)) {
            r.acknowledgedMs = timeMs;
            const QModelIndex cell = index(row, kHistAcknowledged);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
}

qint64 CHistoryModel::MatchCount(bool* capped) {
    if (capped)
        *capped = false;
    if (!EnsureOpen())
        return m_strError.isEmpty() ? 0 : -1;
    const QString conditions = FilterConditions(m_Filter);
    const QByteArray sql =
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM events%1 LIMIT ?)")
            .arg(conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions)
            .toUtf8();
    SqliteStatement count = Prepare(m_pDb.get(), sql.constData());
    if (!count)
        return -1;
    const int at = BindFilter(count.get(), m_Filter, 1);
    sqlite3_bind_int64(count.get(), at, kCountCap + 1);
    if (sqlite3_step(count.get()) != SQLITE_ROW)
        return -1;
    const qint64 n = sqlite3_column_int64(count.get(), 0);
    if (n > kCountCap) {
        if (capped)
            *capped = true;
        return kCountCap;
    }
    return n;
}

qint64 CHistoryModel::RecordId(int row) const {
    return row >= 0 && row < rowCount() ? m_Rows[static_cast<std::size_t>(row)].id : -1;
}

const ReportTexts& CHistoryModel::TextsOfRow(int row) const {
    if (row != m_nDecodedRow) {
        m_Decoded = TextsOf(m_Rows[static_cast<std::size_t>(row)].report);
        m_nDecodedRow = row;
    }
    return m_Decoded;
}

int CHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

int CHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kHistoryColumnCount;
}

QVariant CHistoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const JournalRow& r = m_Rows[static_cast<std::size_t>(index.row())];
    if (role == kRecordIdRole)
        return QVariant::fromValue<qint64>(r.id);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case kHistNo:
        return QString::number(JournalSeqOf(r.id));
    case kHistEventName:
        return TextsOfRow(index.row()).eventName;
    case kHistTime:
        return TextsOfRow(index.row()).time;
    case kHistInformation:
        return TextsOfRow(index.row()).information;
    case kHistAddress:
        return TextsOfRow(index.row()).address;
    case kHistPort:
        return TextsOfRow(index.row()).port;
    case kHistUserName:
        return TextsOfRow(index.row()).userName;
    case kHistDvrModel:
        return TextsOfRow(index.row()).dvrModel;
    case kHistReceived:
        return LocalTimeText(r.receivedMs, kShownTime);
    case kHistAcknowledged:
        return r.acknowledgedMs ? LocalTimeText(*r.acknowledgedMs, kShownTime) : QString();
    default:
        return {};
    }
}

QVariant CHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kHistoryColumnCount)
        return {};
    return tr(kHistoryTitles[section]);
}

bool CHistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !m_bAtEnd && !m_bFetching;
}

void CHistoryModel::fetchMore(const QModelIndex& parent) {
    // Views (and model testers) may ask for more while rows are being
    // announced; the page being added is not fetched twice.
    if (parent.isValid() || m_bAtEnd || m_bFetching || m_Rows.empty())
        return;
    m_bFetching = true;
    std::vector<JournalRow> rows = Query(&m_Rows.back(), false, m_nPageSize);
    m_bAtEnd = static_cast<int>(rows.size()) < m_nPageSize;
    if (!rows.empty()) {
        const int first = static_cast<int>(m_Rows.size());
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        m_Rows.insert(m_Rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
        endInsertRows();
    }
    m_bFetching = false;
}
