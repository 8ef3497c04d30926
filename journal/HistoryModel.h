// The History tab's table: the journal's records in pages, newest first or in the order of a
// column.
//
// Every query (a page, the count) runs on the model's own thread with a read connection of its
// own (CHistoryQuery): the window never waits for the disk. Search() starts a new generation;
// its results come back through the event loop, and any of an older search are dropped. A page
// is the next pageSize records after the last one shown in the sort's order (keyset paging: no
// OFFSET, so page 5,000 costs what page 1 does). Filters are bound parameters.
#pragma once

#include "journal/HistoryQuery.h"

#include <QAbstractTableModel>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The record's journal id under this role (qint64), for acknowledging.
    static constexpr int kRecordIdRole = Qt::UserRole + 1;
    static constexpr int kDefaultPageSize = 200;

    explicit CHistoryModel(const QString& dbPath, QObject* parent = nullptr);
    ~CHistoryModel() override;

    // Shows the first page of what the filter matches, in the current order, and counts the
    // matches (countChanged); reopens the file, so it also picks up a journal that was started
    // anew.
    void Search(const CHistoryFilter& filter);
    const CHistoryFilter& Filter() const { return m_Filter; }
    const CHistorySort& Sort() const { return m_Sort; }
    // Puts the records stored since the newest one shown at the top (in the order of receipt;
    // in another order the rows stay until the next search). When more than a page came, the
    // model starts again from the newest page.
    void Refresh();
    // Counts the matches of the filter shown again.
    void Recount();
    // Sets the acknowledgement time of the records shown among ids.
    void MarkAcknowledged(const QList<qint64>& ids, qint64 timeMs);
    // The severities the Severity column and filter read (the receiver's table).
    void SetSeverityTable(const CSeverityTable& table);
    // Asks how many records of runs before runId are open (earlierOpenCounted).
    void CountOpenBefore(qint64 runId);

    // The last count: records matching the filter, -1 while it is being counted or when the
    // journal cannot be read (then Error() says why).
    qint64 MatchCount() const { return m_nCount; }
    // Whether a page or a count is still being looked for.
    bool Busy() const { return m_nPagesPending > 0 || m_bCounting; }
    // Why the journal could not be read, empty when it could.
    QString Error() const { return m_strError; }
    void SetPageSize(int rows) { m_nPageSize = rows; }
    qint64 RecordId(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // The first page of a search is shown.
    void searched();
    // The count of the filter shown is known (-1: it could not be counted).
    void countChanged(qint64 count);
    void earlierOpenCounted(qint64 count);

private:
    void Ask(HistoryPageRequest request);
    void OnPage(const HistoryPageResult& result);
    const ReportTexts& TextsOfRow(int row) const;
    struct Worker {
        QThread thread;
        QObject* context = nullptr;           // lives on thread
        std::unique_ptr<CHistoryQuery> query; // used on thread only
    };
    // Runs work on a query thread: pages and counts each have their own, so that a long count
    // never holds a page back.
    void OnThread(Worker& worker, std::function<void(CHistoryQuery&)> work);

    QString m_strPath;
    CHistoryFilter m_Filter;
    CHistorySort m_Sort;
    std::vector<HistoryRow> m_Rows;
    bool m_bAtEnd = true;
    bool m_bFetching = false;
    bool m_bCounting = false;
    bool m_bFirstPending = false; // the rows shown are of an earlier search until it comes
    bool m_bRefreshing = false;
    bool m_bRefreshAgain = false;
    int m_nPagesPending = 0;
    qint64 m_nCount = -1;
    int m_nPageSize = kDefaultPageSize;
    QString m_strError;
    mutable int m_nDecodedRow = -1;
    mutable ReportTexts m_Decoded;

    std::uint64_t m_nGeneration = 0;
    std::atomic<std::uint64_t> m_nLatest{0}; // read by the query thread
    CSeverityTable m_Severities;
    Worker m_Pages, m_Counts;
};
