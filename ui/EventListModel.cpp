/*
 * Feeds a table view with DVR event reports, storing each as a compact row and making its texts
 * only when they are asked for. Appending puts rows at the end and starts a timer; the timer's
 * batch then announces them through the insert signals, trims the oldest if a limit is set and
 * emits rowsAnnounced. Two counts therefore matter: the stored rows, which the row accessors
 * accept, and the announced rows, which are all that views may see. Event numbers and rows convert
 * by subtraction from the first number held, so the numbers must run without gaps. Severity, DVR
 * name and the held mark are looked up at reading time, not stored in the row.
 */
#include "ui/EventListModel.h"

#include "decode/EventCellSink.h"
#include "decode/EventDecoders.h"
#include "intake/DvrHealth.h"
#include "journal/JournalRecord.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// Indexed by EventColumn, so the order here must follow that enum. QT_TRANSLATE_NOOP only marks
// the texts for translation; headerData translates them with tr, whose context is this class name.
const char* const kEventTitles[kEventColumnCount] = {
    QT_TRANSLATE_NOOP("CEventListModel", "No."),
    QT_TRANSLATE_NOOP("CEventListModel", "Event Name"),
    QT_TRANSLATE_NOOP("CEventListModel", "Time"),
    QT_TRANSLATE_NOOP("CEventListModel", "Information"),
    QT_TRANSLATE_NOOP("CEventListModel", "IP Address"),
    QT_TRANSLATE_NOOP("CEventListModel", "Port"),
    QT_TRANSLATE_NOOP("CEventListModel", "User Name"),
    QT_TRANSLATE_NOOP("CEventListModel", "Password"),
    QT_TRANSLATE_NOOP("CEventListModel", "DVR Model"),
    QT_TRANSLATE_NOOP("CEventListModel", "Acknowledged"),
    QT_TRANSLATE_NOOP("CEventListModel", "Severity"),
    QT_TRANSLATE_NOOP("CEventListModel", "DVR Name"),
    QT_TRANSLATE_NOOP("CEventListModel", "Launch")};

// Indexed by the numeric value of Severity, so a change to that enum's order has to be made here
// too.
const char* const kSeverityTexts[] = {QT_TRANSLATE_NOOP("CEventListModel", "Info"),
                                      QT_TRANSLATE_NOOP("CEventListModel", "Alarm"),
                                      QT_TRANSLATE_NOOP("CEventListModel", "Critical")};

// The hues of the severities.
const QColor kCriticalColor(230, 40, 40);
const QColor kAlarmColor(240, 170, 0);

// A tint over the view's own background, so that the palette's text stays readable on light
// and dark themes alike.
QBrush SeverityTint(Severity severity) {
    // Info leaves through the default brush, whose style is NoBrush; data relies on that to report
    // no background at all.
    switch (severity) {
    case Severity::Critical: {
        QColor tint = kCriticalColor;
        tint.setAlpha(80);
        return tint;
    }
    case Severity::Alarm: {
        QColor tint = kAlarmColor;
        tint.setAlpha(70);
        return tint;
    }
    case Severity::Info:
        break;
    }
    return {};
}

// Catches what a decoder writes into columns 1 to 3 of one row.
class CellCapture : public IEventCellSink {
public:
    // The row is ignored, since one capture serves one row. Text for a column outside 1 to 3 is
    // dropped, and a column the decoder never writes stays an empty string. The text is copied
    // into a QString because a string_view does not own its characters.
    void SetItemText(int, int column, std::string_view text) override {
        if (column >= kColEventName && column <= kColInformation)
            m_Cells[column - kColEventName] =
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    std::array<QString, 3> m_Cells;
};

} // namespace

// Info gives an invalid QColor, the same value the popup's stripe source returns for an event that
// has left the list.
QColor SeverityStripeColor(Severity severity) {
    switch (severity) {
    case Severity::Critical:
        return kCriticalColor;
    case Severity::Alarm:
        // The amber itself is too light beside white; darker, it keeps its hue.
        return kAlarmColor.darker(125);
    case Severity::Info:
        break;
    }
    return {};
}

CEventListModel::CEventListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_AnnounceTimer.setSingleShot(true);
    connect(&m_AnnounceTimer, &QTimer::timeout, this, &CEventListModel::AnnounceRows);
}

// Only the first report into an empty list sets the base number. Each later one must carry the
// next number, because its own number is not stored.
int CEventListModel::AppendReport(const ReceivedReport& received) {
    if (m_Rows.empty())
        m_nFirstSeq = received.seq;
    return Append(received.report, PeerIndex(AddressValue(received.peerAddress)));
}

// Gives a connection address its index in m_Peers, trying the last one used before the hash, as
// reports from one DVR often follow each other. Addresses are not removed when their rows leave,
// so indexes in older rows stay valid.
std::uint16_t CEventListModel::PeerIndex(quint32 peer) {
    if (m_nLastPeer != kNoPeer && m_Peers[m_nLastPeer] == peer)
        return m_nLastPeer;
    if (const auto it = m_PeerIndex.constFind(peer); it != m_PeerIndex.constEnd())
        return m_nLastPeer = *it;
    // Indexes run from 0 to 65534, as 0xFFFF is kNoPeer. Once the table is full, a new address
    // gets no index and its rows show no DVR name, while known addresses still resolve.
    if (m_Peers.size() >= kNoPeer)
        return kNoPeer;
    m_nLastPeer = static_cast<std::uint16_t>(m_Peers.size());
    m_Peers.push_back(peer);
    m_PeerIndex.insert(peer, m_nLastPeer);
    return m_nLastPeer;
}

void CEventListModel::AppendReports(ReportSpan reports) {
    for (const ReceivedReport& report : reports)
        AppendReport(report);
}

int CEventListModel::RowOfSeq(quint64 seq) const {
    // The lower bound is tested first because the subtraction is unsigned and would wrap. With
    // first number 101 and 50 rows, event 120 is row 19, and event 151 gives 50, which is past the
    // end.
    if (seq < m_nFirstSeq || seq - m_nFirstSeq >= m_Rows.size())
        return -1;
    return static_cast<int>(seq - m_nFirstSeq);
}

LaunchTarget CEventListModel::TargetOfRow(int row) const {
    if (row < 0 || row >= StoredRowCount())
        return {};
    const EventRow& r = m_Rows[static_cast<std::size_t>(row)];
    // LaunchTargetOf reads a header, so the fields it needs are put back in their wire places: the
    // address at bytes 14 to 17, then the port with its high byte first. Port 8000 (0x1F40)
    // becomes 0x1F, 0x40.
    REPORT_HEADER header;
    std::copy(r.address.begin(), r.address.end(), header.bytes.begin() + 14);
    header.bytes[18] = static_cast<std::uint8_t>(r.port >> 8);
    header.bytes[19] = static_cast<std::uint8_t>(r.port & 0xFF);
    LaunchTarget target = LaunchTargetOf(header);
    target.userName = m_Texts.Text(CStringPool::FirstOfEntry(r.texts));
    target.password = m_Texts.Text(CStringPool::SecondOfEntry(r.texts));
    return target;
}

int CEventListModel::AppendReport(const EventReport& report) {
    return Append(report, kNoPeer);
}

// Takes references on both texts in the pool, which AnnounceRows gives back when the row leaves.
// The row is stored at once but stays hidden from views until the next batch.
int CEventListModel::Append(const EventReport& report, std::uint16_t peer) {
    EventRow row{};
    std::memcpy(row.record.data(), report.record.bytes.data(), row.record.size());
    row.address = report.header.DvrAddress();
    row.port = report.header.DvrPort();
    row.peer = peer;
    // As one entry: one number and one lookup for both when each report names new ones.
    row.texts = CStringPool::EntryOfPair(
        m_Texts.Intern(report.header.UserNameView(), report.header.PasswordView()));
    row.ackTime = 0;
    m_Rows.push_back(row);
    ++m_nUnacknowledged;
    // A running timer already covers this row. Otherwise the wait is what remains of the interval
    // since the last batch: after a small batch 40 ms ago it is 60 ms, after 300 ms it is 0, so
    // the next turn of the event loop.
    if (!m_AnnounceTimer.isActive()) {
        const int interval =
            m_nLastBatch > kRowsOnScreenAtMost ? kBusyAnnounceIntervalMs : kAnnounceIntervalMs;
        const qint64 since = m_SinceAnnounce.isValid() ? m_SinceAnnounce.elapsed() : interval;
        m_AnnounceTimer.start(static_cast<int>(std::max<qint64>(0, interval - since)));
    }
    return static_cast<int>(m_Rows.size()) - 1;
}

void CEventListModel::AnnounceRows() {
    // The caller may not be the timer, so a pending shot is cancelled; it would bring an empty
    // batch.
    m_AnnounceTimer.stop();
    m_SinceAnnounce.start();
    const int stored = StoredRowCount();
    if (stored == m_nAnnounced)
        return;
    // rowCount returns m_nAnnounced, so the count has to change between the begin and end calls,
    // as Qt's models require. The same holds for the removal below.
    beginInsertRows({}, m_nAnnounced, stored - 1);
    m_nLastBatch = stored - m_nAnnounced;
    m_nAnnounced = stored;
    endInsertRows();
    if (m_nRowLimit > 0 && m_Rows.size() > m_nRowLimit) {
        // Removing rows at the top costs a view time in proportion to all the rows it holds,
        // so the oldest leave in a block, not a few at every batch.
        const quint64 block = std::min<quint64>(m_nRowLimit / 16, kMostRowsLeavingAtOnce);
        // With a limit of 100,000 the block is 6,250: at 100,001 rows, 6,251 leave and 93,750
        // stay, so the next removal is thousands of rows away.
        const int excess = static_cast<int>(m_Rows.size() - m_nRowLimit + block);
        beginRemoveRows({}, 0, excess - 1);
        // The references must be released before erase_front, while the rows can still be read.
        for (std::size_t i = 0; i < static_cast<std::size_t>(excess); ++i) {
            m_Texts.Release(CStringPool::FirstOfEntry(m_Rows[i].texts));
            m_Texts.Release(CStringPool::SecondOfEntry(m_Rows[i].texts));
        }
        m_Rows.erase_front(static_cast<std::size_t>(excess));
        m_nFirstSeq += static_cast<quint64>(excess);
        // Only runs that lie wholly before the first row go. One that straddles it stays as it is,
        // since the numbers of removed rows are no longer asked for.
        std::erase_if(m_HeldRuns, [this](const std::pair<quint64, quint64>& run) {
            return run.second < m_nFirstSeq;
        });
        m_nAnnounced -= excess;
        // Every row index has shifted, so the cached texts would now belong to another row.
        m_nDecodedRow = -1;
        endRemoveRows();
    }
    // Sent after the trimming, so the row number is the newest row's final position.
    emit rowsAnnounced(m_nAnnounced - 1);
}

std::vector<quint64> CEventListModel::Acknowledge(const std::vector<int>& rows, qint64 timeMs) {
    std::vector<quint64> acknowledged;
    // Zero means not acknowledged, so a time below one second is stored as 1.
    const auto seconds = static_cast<std::uint32_t>(std::max<qint64>(1, timeMs / 1000));
    for (const int row : rows) {
        if (row < 0 || row >= StoredRowCount())
            continue;
        EventRow& r = m_Rows[static_cast<std::size_t>(row)];
        // Skips rows acknowledged earlier and rows listed twice, so the open count drops once per
        // event and only new acknowledgements are returned.
        if (r.ackTime != 0)
            continue;
        r.ackTime = seconds;
        --m_nUnacknowledged;
        acknowledged.push_back(SeqOfRow(row));
        // Views do not know a row that is not announced yet; they will read its time when it is
        // inserted.
        if (row < m_nAnnounced) {
            const QModelIndex cell = index(row, kColAcknowledged);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
    }
    return acknowledged;
}

EVENT_RECORD CEventListModel::RecordOf(const EventRow& row) const {
    EVENT_RECORD record;
    std::memcpy(record.bytes.data(), row.record.data(), row.record.size());
    return record;
}

void CEventListModel::DecodeCached(int row) const {
    // A stored record does not change, so the cache goes stale only when rows are removed, and
    // AnnounceRows resets it then.
    if (row == m_nDecodedRow)
        return;
    CellCapture capture;
    DecodeEvent(RecordOf(m_Rows[static_cast<std::size_t>(row)]), capture, row);
    m_Decoded = std::move(capture.m_Cells);
    m_nDecodedRow = row;
}

QString CEventListModel::CellText(int row, int column) const {
    if (row < 0 || row >= StoredRowCount())
        return {};
    const EventRow& r = m_Rows[static_cast<std::size_t>(row)];
    switch (column) {
    case kColNo:
        return QString::number(SeqOfRow(row));
    case kColEventName:
    case kColTime:
    case kColInformation:
        DecodeCached(row);
        return m_Decoded[static_cast<std::size_t>(column - kColEventName)];
    case kColAddress:
        return QStringLiteral("%1.%2.%3.%4")
            .arg(r.address[0])
            .arg(r.address[1])
            .arg(r.address[2])
            .arg(r.address[3]);
    case kColPort:
        return QString::number(r.port);
    case kColUserName:
        return QString::fromLocal8Bit(m_Texts.Text(CStringPool::FirstOfEntry(r.texts)));
    case kColPassword:
        return QString::fromLocal8Bit(m_Texts.Text(CStringPool::SecondOfEntry(r.texts)));
    case kColAcknowledged:
        // Widened to 64 bits before multiplying, since present-day seconds times 1000 do not fit
        // in 32 bits.
        return r.ackTime ? QString::fromStdString(LocalTimeText(std::int64_t{r.ackTime} * 1000))
                         : QString();
    case kColSeverity:
        return tr(kSeverityTexts[static_cast<int>(SeverityOfRow(row))]);
    case kColDvrName:
        return DvrNameOfRow(row);
    case kColLaunch:
        return IsLaunchHeld(SeqOfRow(row)) ? tr("held") : QString();
    default:
        return {};
    }
}

void CEventListModel::SetSeverityTable(CSeverityTable table) {
    m_Severities = std::move(table);
    // Severity affects the tint of the whole row as well as its text, so every column is reported,
    // but only for announced rows.
    if (m_nAnnounced > 0)
        emit dataChanged(index(0, 0), index(m_nAnnounced - 1, kEventColumnCount - 1),
                         {Qt::DisplayRole, Qt::BackgroundRole});
}

void CEventListModel::SetDvrNames(QHash<quint32, QString> names) {
    m_DvrNames = std::move(names);
    if (m_nAnnounced > 0)
        emit dataChanged(index(0, kColDvrName), index(m_nAnnounced - 1, kColDvrName),
                         {Qt::DisplayRole});
}

QString CEventListModel::DvrNameOfRow(int row) const {
    if (row < 0 || row >= StoredRowCount())
        return {};
    const std::uint16_t peer = m_Rows[static_cast<std::size_t>(row)].peer;
    // Looked up by connection address at each reading, so a new name also reaches rows stored
    // before it was given.
    return peer == kNoPeer ? QString() : m_DvrNames.value(m_Peers[peer]);
}

Severity CEventListModel::SeverityOfRow(int row) const {
    if (row < 0 || row >= StoredRowCount())
        return Severity::Info;
    return m_Severities.Of(CodeOfRow(row));
}

std::uint32_t CEventListModel::CodeOfRow(int row) const {
    if (row < 0 || row >= StoredRowCount())
        return 0;
    return RecordOf(m_Rows[static_cast<std::size_t>(row)]).Code();
}

// Finds the last run that starts at or before seq and checks that it reaches that far. With runs
// [5,7] and [10,12], 11 falls in the second; 8 finds [5,7], which ends too early.
bool CEventListModel::IsLaunchHeld(quint64 seq) const {
    const auto after = std::upper_bound(
        m_HeldRuns.begin(), m_HeldRuns.end(), seq,
        [](quint64 s, const std::pair<quint64, quint64>& run) { return s < run.first; });
    return after != m_HeldRuns.begin() && std::prev(after)->second >= seq;
}

void CEventListModel::MarkLaunchHeld(quint64 seq) {
    const int row = RowOfSeq(seq);
    if (row < 0 || IsLaunchHeld(seq))
        return;
    // Keeps the runs sorted, apart and never touching, which the binary search and the joining
    // below rely on. Marking 8 with [5,7] and [9,9] present extends the first to 8, then joins the
    // second into [5,9].
    auto after = std::upper_bound(
        m_HeldRuns.begin(), m_HeldRuns.end(), seq,
        [](quint64 s, const std::pair<quint64, quint64>& run) { return s < run.first; });
    if (after != m_HeldRuns.begin() && std::prev(after)->second + 1 == seq) {
        auto run = std::prev(after);
        run->second = seq;
        if (after != m_HeldRuns.end() && after->first == seq + 1) {
            run->second = after->second;
            m_HeldRuns.erase(after);
        }
    } else if (after != m_HeldRuns.end() && after->first == seq + 1) {
        after->first = seq;
    } else {
        m_HeldRuns.insert(after, {seq, seq});
    }
    if (row < m_nAnnounced) {
        const QModelIndex cell = index(row, kColLaunch);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
}

int CEventListModel::rowCount(const QModelIndex& parent) const {
    // A table has no children, so a valid parent has no rows. Stored rows that are not announced
    // are left out.
    return parent.isValid() ? 0 : m_nAnnounced;
}

int CEventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kEventColumnCount;
}

QVariant CEventListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_nAnnounced)
        return {};
    // The one role that yields the password; it must be tested before the role filter below, which
    // would reject it.
    if (role == kSecretRole && index.column() == kColPassword)
        return CellText(index.row(), kColPassword);
    if (role == Qt::BackgroundRole) {
        const QBrush tint = SeverityTint(SeverityOfRow(index.row()));
        return tint.style() == Qt::NoBrush ? QVariant() : QVariant(tint);
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (index.column() == kColPassword)
        return {}; // never shown, never read out
    return CellText(index.row(), index.column());
}

QVariant CEventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kEventColumnCount)
        return {};
    // The time is the one the DVR wrote into its report, not when it came: a DVR whose
    // clock is off shows its own time, and in UTC, whatever the zone of this computer.
    if (role == Qt::ToolTipRole && section == kColTime)
        return tr("The DVR's clock when the event occurred, in UTC");
    if (role != Qt::DisplayRole)
        return {};
    return tr(kEventTitles[section]);
}
