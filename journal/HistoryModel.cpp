/*
 * Shows journal records as a Qt table and fills it from two query threads, one for pages and one
 * for counts. A page request leaves through Ask, which stamps it with the current generation,
 * filter and sort, and its result returns as a queued call to OnPage, the one place where rows are
 * added or replaced. The rows and the flags are therefore touched on the model's thread alone. A
 * search raises the generation, by which late answers are recognised and dropped.
 */
#include "journal/HistoryModel.h"

#include "journal/JournalRecord.h"
#include "journal/JournalRef.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Indexed by column number, so the order must follow the kHist constants that data() switches on.
// The macro only marks the texts for translation; headerData() translates them when asked.
const char* const kHistoryTitles[kHistoryColumnCount] = {
    QT_TRANSLATE_NOOP("CHistoryModel", "No."),
    QT_TRANSLATE_NOOP("CHistoryModel", "Event Name"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Time (UTC)"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Information"),
    QT_TRANSLATE_NOOP("CHistoryModel", "IP Address"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Port"),
    QT_TRANSLATE_NOOP("CHistoryModel", "User Name"),
    QT_TRANSLATE_NOOP("CHistoryModel", "DVR Model"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Received"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Acknowledged"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Severity"),
    QT_TRANSLATE_NOOP("CHistoryModel", "DVR Name"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Ref"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Acknowledged by"),
    QT_TRANSLATE_NOOP("CHistoryModel", "Note")};

// Indexed by the numeric value of the severity, so the order here must match that of the
// enumerators.
const char* const kSeverityTexts[] = {QT_TRANSLATE_NOOP("CHistoryModel", "Info"),
                                      QT_TRANSLATE_NOOP("CHistoryModel", "Alarm"),
                                      QT_TRANSLATE_NOOP("CHistoryModel", "Critical")};

// Local time in ISO 8601 with its offset from UTC, e.g. 2026-12-18T07:03:12+01:00.
QString IsoTimeText(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = local.offsetFromUtc();
    // The sign is taken off before dividing, so that it is written once: an offset of -12600 s
    // gives 210 minutes, hence -03:30.
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

CHistoryModel::CHistoryModel(const QString& dbPath, QObject* parent)
    : QAbstractTableModel(parent), m_strPath(dbPath) {
    for (Worker* worker : {&m_Pages, &m_Counts}) {
        worker->query = std::make_unique<CHistoryQuery>(dbPath, m_nLatest);
        // Created without a parent, because Qt does not move an object that has one to another
        // thread.
        worker->context = new QObject;
        worker->context->moveToThread(&worker->thread);
        worker->thread.start();
    }
    m_Pages.thread.setObjectName(QStringLiteral("history pages"));
    m_Counts.thread.setObjectName(QStringLiteral("history count"));
    Search({});
}

CHistoryModel::~CHistoryModel() {
    // Whatever runs stops at its next progress check.
    m_nLatest.store(UINT64_MAX);
    // The thread must have ended before its context and query are deleted, since work still
    // running uses the query. Work still queued for the context is discarded with it.
    for (Worker* worker : {&m_Pages, &m_Counts}) {
        worker->thread.quit();
        worker->thread.wait();
        delete worker->context;
        worker->query.reset();
    }
}

// Work queued for one worker runs in the order given, one piece at a time, so its query needs no
// lock. The lambda holds a bare pointer, which is good because the destructor joins the thread
// before it frees the query.
void CHistoryModel::OnThread(Worker& worker, std::function<void(CHistoryQuery&)> work) {
    CHistoryQuery* query = worker.query.get();
    QMetaObject::invokeMethod(
        worker.context, [query, work = std::move(work)] { work(*query); }, Qt::QueuedConnection);
}

void CHistoryModel::Ask(HistoryPageRequest request) {
    // Stamped here and copied into the lambda, so that the query thread never reads the model's
    // members, which may change while it runs.
    request.generation = m_nGeneration;
    request.filter = m_Filter;
    request.sort = m_Sort;
    if (request.limit <= 0)
        request.limit = m_nPageSize;
    ++m_nPagesPending;
    OnThread(m_Pages, [this, request](CHistoryQuery& query) {
        HistoryPageResult result = query.Page(request);
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)] { OnPage(result); }, Qt::QueuedConnection);
    });
}

void CHistoryModel::Search(const CHistoryFilter& filter) {
    m_Filter = filter;
    m_Filter.severities = m_Severities;
    ++m_nGeneration;
    m_nLatest.store(m_nGeneration);
    // Answers of older generations return from OnPage before they are subtracted, so the number
    // starts again at 0. With two pages of generation 4 under way, a search makes it 0 and its own
    // Ask 1; the two late answers leave it alone.
    m_nPagesPending = 0;
    m_bFetching = false;
    m_bRefreshing = false;
    m_bRefreshAgain = false;
    m_bFirstPending = true;
    HistoryPageRequest first;
    first.kind = HistoryPageRequest::First;
    Ask(first);
    Recount();
}

void CHistoryModel::Recount() {
    m_bCounting = true;
    const std::uint64_t generation = m_nGeneration;
    const CHistoryFilter filter = m_Filter;
    OnThread(m_Counts, [this, generation, filter](CHistoryQuery& query) {
        QString error;
        const qint64 n = query.Count(generation, filter, &error);
        QMetaObject::invokeMethod(
            this,
            [this, generation, n, error] {
                // The counting flag is left as it is here: it now belongs to the count that the
                // newer search has started.
                if (generation != m_nGeneration)
                    return;
                m_bCounting = false;
                if (n < 0 && error.isEmpty())
                    return; // overtaken by a newer count of the same search
                m_nCount = n;
                // Set only on failure, so that a successful count does not wipe out the error of a
                // page.
                if (!error.isEmpty())
                    m_strError = error;
                emit countChanged(n);
            },
            Qt::QueuedConnection);
    });
}

// Independent of the search shown, so the answer carries no generation and is announced even after
// another search has begun.
void CHistoryModel::CountOpenBefore(qint64 runId) {
    OnThread(m_Counts, [this, runId](CHistoryQuery& query) {
        QString error;
        const qint64 n = query.OpenBefore(runId, &error);
        QMetaObject::invokeMethod(
            this, [this, n] { emit earlierOpenCounted(n); }, Qt::QueuedConnection);
    });
}

void CHistoryModel::OnPage(const HistoryPageResult& result) {
    if (result.generation != m_nGeneration)
        return; // of a search that was overtaken
    --m_nPagesPending;
    m_strError = result.error;
    switch (result.kind) {
    case HistoryPageRequest::First:
        beginResetModel();
        m_Rows = result.rows;
        m_nDecodedRow = -1;
        // A page shorter than asked for is the last. If exactly 200 records match at a page size
        // of 200, one more request is made, which brings no rows and sets the flag.
        m_bAtEnd = static_cast<int>(m_Rows.size()) < m_nPageSize;
        endResetModel();
        m_bFetching = false;
        m_bFirstPending = false;
        emit searched();
        break;
    case HistoryPageRequest::More:
        // Still fetching while the rows are announced: a view asking for more then would ask
        // after the row that was last before them.
        m_bAtEnd = static_cast<int>(result.rows.size()) < m_nPageSize;
        if (!result.rows.empty()) {
            const int first = static_cast<int>(m_Rows.size());
            beginInsertRows({}, first, first + static_cast<int>(result.rows.size()) - 1);
            m_Rows.insert(m_Rows.end(), result.rows.begin(), result.rows.end());
            endInsertRows();
        }
        m_bFetching = false;
        break;
    case HistoryPageRequest::Newer: {
        // Cleared first, because the Refresh() further down would otherwise take this finished
        // request for one still running.
        m_bRefreshing = false;
        // Refresh() asks for one row more than a page, so a surplus row tells that more than a
        // page is new: at a size of 200, 200 rows are inserted and 201 start a new search.
        if (static_cast<int>(result.rows.size()) > m_nPageSize) {
            Search(m_Filter);
            return;
        }
        // Only what is newer than the top row now: the rows may have changed meanwhile.
        std::vector<HistoryRow> rows;
        for (const HistoryRow& row : result.rows) {
            // Time and id are compared together, as several records can share a millisecond. Below
            // a top row of (1000, 7), the row (1000, 8) is new, while (1000, 7) and (999, 9) are
            // left out.
            if (m_Rows.empty() ||
                std::pair(row.record.receivedMs, row.record.id) >
                    std::pair(m_Rows.front().record.receivedMs, m_Rows.front().record.id))
                rows.push_back(row);
        }
        if (!rows.empty()) {
            beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
            m_Rows.insert(m_Rows.begin(), rows.begin(), rows.end());
            // Inserting at the top moves every row down, so the cached row number would now name
            // another record. Appending at the end needs no such reset.
            m_nDecodedRow = -1;
            endInsertRows();
        }
        if (m_bRefreshAgain) {
            m_bRefreshAgain = false;
            Refresh();
        }
        break;
    }
    }
}

void CHistoryModel::Refresh() {
    if (!m_Sort.IsReceipt() || m_Sort.ascending)
        return; // new records belong anywhere in another order: the next search shows them
    // Calls during a running refresh are kept as a single flag, so ten of them cause one further
    // query, started by OnPage.
    if (m_bRefreshing || m_bFirstPending) {
        m_bRefreshAgain = m_bRefreshing;
        return;
    }
    if (m_Rows.empty()) {
        m_bFirstPending = true;
        HistoryPageRequest first;
        first.kind = HistoryPageRequest::First;
        Ask(first);
        return;
    }
    m_bRefreshing = true;
    HistoryPageRequest newer;
    newer.kind = HistoryPageRequest::Newer;
    newer.after = m_Rows.front();
    newer.limit = m_nPageSize + 1;
    Ask(newer);
}

void CHistoryModel::MarkAcknowledged(const QList<qint64>& ids, qint64 timeMs) {
    if (ids.isEmpty() || m_Rows.empty())
        return;
    // A sorted copy lets each row shown be looked up by binary search. Ids that are not among the
    // rows are passed over, and a row that already has a time keeps it.
    std::vector<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    for (int row = 0; row < static_cast<int>(m_Rows.size()); ++row) {
        JournalRow& r = m_Rows[static_cast<std::size_t>(row)].record;
        if (!r.acknowledgedMs && std::binary_search(sorted.begin(), sorted.end(), r.id)) {
            r.acknowledgedMs = timeMs;
            const QModelIndex cell = index(row, kHistAcknowledged);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
}

void CHistoryModel::SetSeverityTable(const CSeverityTable& table) {
    m_Severities = table;
    // The rows shown are redrawn at once, but the filter takes up the new table only at the next
    // Search(). With no rows there is no last index to name.
    if (!m_Rows.empty())
        emit dataChanged(index(0, kHistSeverity), index(rowCount() - 1, kHistSeverity),
                         {Qt::DisplayRole});
}

qint64 CHistoryModel::RecordId(int row) const {
    return row >= 0 && row < rowCount() ? m_Rows[static_cast<std::size_t>(row)].record.id : -1;
}

// Keeps the decoded texts of one row, so that a view drawing a row's seven text columns decodes
// its report once. The row must exist, and the reference holds only until another row is asked
// for. Whatever shifts or replaces rows must set m_nDecodedRow to -1.
const ReportTexts& CHistoryModel::TextsOfRow(int row) const {
    if (row != m_nDecodedRow) {
        m_Decoded = TextsOf(m_Rows[static_cast<std::size_t>(row)].record.report);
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
    // Rejects invalid indexes, those of another model and those out of range, so the row can be
    // used below unchecked.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryRow& row = m_Rows[static_cast<std::size_t>(index.row())];
    const JournalRow& r = row.record;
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
        return IsoTimeText(r.receivedMs);
    case kHistAcknowledged:
        return r.acknowledgedMs ? IsoTimeText(*r.acknowledgedMs) : QString();
    case kHistSeverity:
        return tr(kSeverityTexts[static_cast<int>(m_Severities.Of(r.report.record.Code()))]);
    case kHistDvrName:
        return row.dvrName;
    case kHistRef:
        return QString::fromStdString(JournalRefOfId(r.id));
    case kHistAcknowledgedBy:
        return row.ackBy;
    case kHistNote:
        return row.note;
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
    return !parent.isValid() && !m_bAtEnd && !m_bFetching && !m_bFirstPending;
}

void CHistoryModel::fetchMore(const QModelIndex& parent) {
    // Views (and model testers) ask for more while a page is on its way; it is asked for once.
    if (parent.isValid() || m_bAtEnd || m_bFetching || m_bFirstPending || m_Rows.empty())
        return;
    // Set before asking and cleared in OnPage after the rows are in, so that no second request
    // starts from the same last row.
    m_bFetching = true;
    HistoryPageRequest more;
    more.kind = HistoryPageRequest::More;
    more.after = m_Rows.back();
    Ask(more);
}

void CHistoryModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kHistoryColumnCount)
        return;
    const CHistorySort wanted{column, order == Qt::AscendingOrder};
    // Choosing the order already in use costs no query. Any other starts a new search, since the
    // rows loaded are only the first pages of the old order.
    if (wanted.column == m_Sort.column && wanted.ascending == m_Sort.ascending)
        return;
    m_Sort = wanted;
    Search(m_Filter);
}
