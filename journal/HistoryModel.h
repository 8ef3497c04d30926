// The History tab's table: the journal's records, newest first, in pages.
//
// It reads kalvaro.db with a read-only connection of its own. A page is the
// next pageSize records after the last one shown in (received, id) order,
// found through the index on the receive time (keyset paging: no OFFSET, so
// page 5,000 costs what page 1 does). Filters are bound parameters. The
// time range uses the index; address, event name and free text are tested on
// each record the page query passes over (the texts are decoded from the
// stored report), so a filter that matches rarely reads further per page.
#pragma once

#include "journal/JournalDb.h"

#include <QAbstractTableModel>

#include <vector>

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
    kHistoryColumnCount,
};

class CHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The record's journal id under this role (qint64), for acknowledging.
    static constexpr int kRecordIdRole = Qt::UserRole + 1;
    static constexpr int kDefaultPageSize = 200;
    // MatchCount() stops counting here: counting walks the index (about 150 ms a
    // million records), and the label then says "more than".
    static constexpr qint64 kCountCap = 100'000;

    explicit CHistoryModel(const QString& dbPath, QObject* parent = nullptr);

    // Shows the newest records the filter matches (the first page); reopens the
    // file, so it also picks up a journal that was started anew.
    void Search(const CHistoryFilter& filter);
    const CHistoryFilter& Filter() const { return m_Filter; }
    // Puts the records stored since the newest one shown at the top. When more
    // than a page came, the model starts again from the newest page.
    void Refresh();
    // Sets the acknowledgement time of the records shown among ids.
    void MarkAcknowledged(const QList<qint64>& ids, qint64 timeMs);

    // Records matching the filter, counted up to kCountCap (then *capped is
    // true); -1 when the journal cannot be read.
    qint64 MatchCount(bool* capped = nullptr);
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

private:
    bool EnsureOpen();
    // Records of the filter before (older) or after (newer) the key, newest first.
    std::vector<JournalRow> Query(const JournalRow* key, bool newer, int limit);
    const ReportTexts& TextsOfRow(int row) const;

    QString m_strPath;
    SqliteDb m_pDb;
    CHistoryFilter m_Filter;
    std::vector<JournalRow> m_Rows;
    bool m_bAtEnd = true;
    bool m_bFetching = false;
    int m_nPageSize = kDefaultPageSize;
    QString m_strError;
    mutable int m_nDecodedRow = -1;
    mutable ReportTexts m_Decoded;
};
