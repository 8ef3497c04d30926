// The event list: one compact row per accepted report, appended and, only when a
// row limit is set (the journal keeps every event), dropped oldest first. A row
// keeps the report's fields in wire form (32 bytes) and
// its texts are made when a view asks for them: the event name, time and
// information by running the category's decoder, the rest from the header.
#pragma once

#include "base/ChunkedRows.h"
#include "base/StringPool.h"
#include "decode/Severity.h"
#include "intake/ReceivedReport.h"
#include "launch/LaunchTarget.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <array>
#include <utility>
#include <vector>

enum EventColumn {
    kColNo = 0,
    kColEventName = 1,
    kColTime = 2,
    kColInformation = 3,
    kColAddress = 4,
    kColPort = 5,
    kColUserName = 6,
    kColPassword = 7,
    kColDvrModel = 8,
    kColAcknowledged = 9,
    kColSeverity = 10,
    kColDvrName = 11, // the name the operators gave the DVR
    kColLaunch = 12,  // "held" when the launch bound held the event's autorun launch back
    kEventColumnCount = 13,
};

// The colour of a severity, none for info: the rows' tint is it, faint, over the view's own
// background; the popup's stripe is it whole, dark enough to stand out on a light background
// and light enough on a dark one.
QColor SeverityStripeColor(Severity severity);

struct EventRow {
    std::array<std::uint8_t, 16> record; // code, time, param1, param2 as received
    std::array<std::uint8_t, 4> address;
    std::uint16_t port;
    // The address of the connection the report came over, as its index in the model's table
    // of them (the name of a DVR is kept by it).
    std::uint16_t peer;
    // The user name and password: one entry of the model's string pool for both.
    std::uint32_t texts;
    std::uint32_t ackTime; // acknowledged at, seconds since 1970; 0: not acknowledged
};
static_assert(sizeof(EventRow) == 32, "a huge page of rows holds 65,536 of them");

class CEventListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The password is held for the launch and handed out only under this role.
    static constexpr int kSecretRole = Qt::UserRole + 1;
    static constexpr int kAnnounceIntervalMs = 100;
    // While more rows come between two batches than any list shows at once, they pass by
    // faster than anyone reads them: batches then come at most this often. Each batch
    // repaints every visible row (they are all new), milliseconds of the window's time.
    static constexpr int kBusyAnnounceIntervalMs = 500;
    static constexpr int kRowsOnScreenAtMost = 64;
    static constexpr quint64 kMostRowsLeavingAtOnce = 65536;

    explicit CEventListModel(QObject* parent = nullptr);

    // Stores the report as a new row and returns its index. Views learn of new
    // rows in batches (see rowsAnnounced): after a quiet spell at the next turn
    // of the event loop, while rows keep coming at most every
    // kAnnounceIntervalMs (kBusyAnnounceIntervalMs after a batch of more than
    // kRowsOnScreenAtMost), because each batch repaints the list, which costs
    // milliseconds however few rows it brings.
    int AppendReport(const ReceivedReport& report);
    void AppendReports(ReportSpan reports);
    // The same for a report numbered right after the last row.
    int AppendReport(const EventReport& report);
    // Tells views of every row stored so far.
    void AnnounceRows();

    // The text of a cell of any stored row, the password included.
    QString CellText(int row, int column) const;
    int StoredRowCount() const { return static_cast<int>(m_Rows.size()); }
    // Rows kept at most (0: no limit). Once the limit is passed, the oldest leave: those
    // beyond it and a block more (a sixteenth of the limit, at most
    // kMostRowsLeavingAtOnce), so that a full list does not shift at every new row.
    void SetRowLimit(quint64 limit) { m_nRowLimit = limit; }
    // Marks rows acknowledged at timeMs; returns the numbers of those that were not yet.
    std::vector<quint64> Acknowledge(const std::vector<int>& rows, qint64 timeMs);
    // Events of this run not acknowledged, including those that have left the list.
    quint64 UnacknowledgedCount() const { return m_nUnacknowledged; }

    // How urgent each code's events are; the Severity column and the rows' tint follow it at
    // the next paint.
    void SetSeverityTable(CSeverityTable table);
    Severity SeverityOfRow(int row) const;
    // The event code of a stored row.
    std::uint32_t CodeOfRow(int row) const;

    // The autorun launch of event seq was held back or dropped: its row says so.
    void MarkLaunchHeld(quint64 seq);

    // The names of the DVRs by the address of their connection (IPv4, host order); the DVR
    // Name column follows at the next paint.
    void SetDvrNames(QHash<quint32, QString> names);
    // The name of the DVR of a stored row; empty when it has none.
    QString DvrNameOfRow(int row) const;

    // The row of event number seq, or -1 when the list does not hold it.
    int RowOfSeq(quint64 seq) const;
    quint64 SeqOfRow(int row) const { return m_nFirstSeq + static_cast<quint64>(row); }
    // The DVR of a stored row, from the report's own fields.
    LaunchTarget TargetOfRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // Rows up to lastRow are now known to views.
    void rowsAnnounced(int lastRow);

private:
    // A row whose connection is not known (a report stored without one, or more addresses
    // in a run than the table holds) shows no name.
    static constexpr std::uint16_t kNoPeer = 0xFFFF;
    int Append(const EventReport& report, std::uint16_t peer);
    std::uint16_t PeerIndex(quint32 peer);
    EVENT_RECORD RecordOf(const EventRow& row) const;
    void DecodeCached(int row) const;

    CChunkedRows<EventRow> m_Rows;
    quint64 m_nFirstSeq = 1; // the number of the first row held
    quint64 m_nRowLimit = 0;
    quint64 m_nUnacknowledged = 0;
    CStringPool m_Texts;
    CSeverityTable m_Severities;
    std::vector<quint32> m_Peers;              // the rows' connection addresses, by index
    QHash<quint32, std::uint16_t> m_PeerIndex; // and their indexes
    std::uint16_t m_nLastPeer = kNoPeer;       // of the row appended last: most often the next
    QHash<quint32, QString> m_DvrNames;
    int m_nAnnounced = 0;
    QTimer m_AnnounceTimer;
    QElapsedTimer m_SinceAnnounce;
    int m_nLastBatch = 0; // rows the last batch brought

    // The decoded texts of the row last asked for: a view asks for its cells
    // one by one, so the decoder runs once per row and paint.
    // The numbers of the events whose autorun launch was held back, as runs [first, last] in
    // order: a row has no room for the mark, and in a flood they come one after the other.
    std::vector<std::pair<quint64, quint64>> m_HeldRuns;
    bool IsLaunchHeld(quint64 seq) const;

    mutable int m_nDecodedRow = -1;
    mutable std::array<QString, 3> m_Decoded;
};
