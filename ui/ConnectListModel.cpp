/*
 * Keeps a table with one row per DVR address, filled from the receiver's signals. Rows are only
 * appended here, so the row numbers stored in the two lookup maps stay valid: one map goes by
 * address text, the other by IPv4 number. Connection counts are announced to the views at once,
 * while health changes are gathered into a row range and announced together when a timer fires.
 * Health values and names are not stored in the rows but asked for whenever a cell is read.
 */
#include "ui/ConnectListModel.h"

#include "intake/DvrHealthMonitor.h"
#include "receiver/Receiver.h"

namespace {
// Indexed by column number in headerData, so the order must match the kConnCol constants. The
// macro only marks the words for translation; tr looks them up when they are shown.
const char* const kConnectTitles[kConnectColumnCount] = {
    "",
    QT_TRANSLATE_NOOP("CConnectListModel", "No."),
    QT_TRANSLATE_NOOP("CConnectListModel", "IP Address"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Port"),
    QT_TRANSLATE_NOOP("CConnectListModel", "User Name"),
    QT_TRANSLATE_NOOP("CConnectListModel", "DVR Model"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Count"),
    QT_TRANSLATE_NOOP("CConnectListModel", "State"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Last Event"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Events"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Held Launches"),
    QT_TRANSLATE_NOOP("CConnectListModel", "Name")};

// The State column's words; the bus publishes the English ones (DvrStateText).
const char* StateTitle(DvrState state) {
    switch (state) {
    case DvrState::Connected:
        return QT_TRANSLATE_NOOP("CConnectListModel", "Connected");
    case DvrState::Closed:
        return QT_TRANSLATE_NOOP("CConnectListModel", "Closed");
    case DvrState::Silent:
        return QT_TRANSLATE_NOOP("CConnectListModel", "Silent");
    case DvrState::Refused:
        return QT_TRANSLATE_NOOP("CConnectListModel", "Refused");
    }
    // Reached only by a value outside the enumeration.
    return "";
}
} // namespace

// Without a health monitor the state, last event and events columns stay blank.
CConnectListModel::CConnectListModel(QObject* parent, const CDvrHealthMonitor* health)
    : QAbstractTableModel(parent), m_pHealth(health) {
    m_HealthTimer.setSingleShot(true);
    m_HealthTimer.setInterval(kHealthAnnounceMs);
    connect(&m_HealthTimer, &QTimer::timeout, this, &CConnectListModel::AnnounceHealth);
}

// Finds the address's row or appends one. The port is stored only when the row is made: a DVR that
// reconnects from another port keeps the first one in the list.
int CConnectListModel::RowFor(const QString& address, quint16 port) {
    if (const auto it = m_RowOfAddress.constFind(address); it != m_RowOfAddress.constEnd())
        return *it;
    const int row = static_cast<int>(m_Rows.size());
    // The new row's number is the size before the append. Qt requires this call before the rows
    // change and endInsertRows after, and the maps are filled in between so that views told of the
    // row can already find it.
    beginInsertRows({}, row, row);
    bool isIPv4 = false;
    const quint32 ipv4 = QHostAddress(address).toIPv4Address(&isIPv4);
    m_Rows.push_back({address, port, 0, 0, 0, isIPv4 ? std::optional(ipv4) : std::nullopt});
    m_RowOfAddress.insert(address, row);
    // An address with no IPv4 form gets a row but no entry here, so health changes never reach it.
    if (isIPv4)
        m_RowOfIPv4.insert(ipv4, row);
    endInsertRows();
    return row;
}

int CConnectListModel::CountAccept(const QString& address, quint16 port) {
    // Must be read before RowFor, which adds the address and would make this true every time.
    const bool known = m_RowOfAddress.contains(address);
    const int row = RowFor(address, port);
    ++m_Rows[static_cast<std::size_t>(row)].count;
    if (known) {
        const QModelIndex cell = index(row, kConnColCount);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
    return row;
}

// Refused attempts show in the Count column only while nothing was accepted: after three refusals
// it reads 3, and after one accept it reads 1.
int CConnectListModel::CountRefused(const QString& address, quint16 port) {
    const int row = RowFor(address, port);
    ++m_Rows[static_cast<std::size_t>(row)].refused;
    const QModelIndex cell = index(row, kConnColCount);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return row;
}

// Unlike the connection counts, this adds no row for an unknown address. The new number is
// announced with the health columns, since its column closes that range.
void CConnectListModel::CountHeldLaunch(const QString& address) {
    const int row = RowOfAddress(address);
    if (row < 0)
        return;
    ++m_Rows[static_cast<std::size_t>(row)].heldLaunches;
    NoteHealthChanged(QHostAddress(address).toIPv4Address());
}

void CConnectListModel::NoteHealthChanged(quint32 ipv4) {
    const int row = m_RowOfIPv4.value(ipv4, -1);
    if (row < 0)
        return;
    // The test for -1, meaning no change is waiting, is needed because min would keep the -1.
    // Changes to rows 7, 3 and 5 leave the range 3 to 7, which also covers rows that did not
    // change.
    m_nFirstChanged = m_nFirstChanged < 0 ? row : std::min(m_nFirstChanged, row);
    m_nLastChanged = std::max(m_nLastChanged, row);
    // A running timer is not restarted, so a steady stream of changes cannot put the announcement
    // off.
    if (!m_HealthTimer.isActive())
        m_HealthTimer.start();
}

void CConnectListModel::AnnounceHealth() {
    if (m_nFirstChanged < 0)
        return;
    // One signal covers the columns from State to Held Launches, so these must stay next to each
    // other.
    const QModelIndex first = index(m_nFirstChanged, kConnColState);
    const QModelIndex last = index(m_nLastChanged, kConnColHeldLaunches);
    // Cleared before the signal goes out, so that a change noted by a listener starts a new range
    // instead of being lost.
    m_nFirstChanged = m_nLastChanged = -1;
    emit dataChanged(first, last, {Qt::DisplayRole});
}

int CConnectListModel::rowCount(const QModelIndex& parent) const {
    // Qt asks for the children of cells too; a table has none.
    return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

int CConnectListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kConnectColumnCount;
}

QVariant CConnectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = m_Rows[static_cast<std::size_t>(index.row())];
    // The name is handled before the other roles are turned away because an editor asks for it by
    // EditRole and must open with the present name.
    if (index.column() == kConnColName &&
        (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::EditRole))
        return m_pReceiver && r.ipv4 ? m_pReceiver->DvrName(*r.ipv4) : QString();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const auto status =
        m_pHealth ? m_pHealth->Status(QHostAddress(r.address)) : std::optional<DvrStatus>();
    switch (index.column()) {
    case kConnColKey:
    case kConnColAddress:
        return r.address;
    case kConnColNo:
        return QString::number(index.row() + 1);
    case kConnColPort:
        return QString::number(r.port);
    case kConnColCount:
        // An address that never got in counts its refused attempts.
        return QString::number(r.count > 0 ? r.count : r.refused);
    case kConnColState:
        return status ? tr(StateTitle(status->state)) : QString();
    case kConnColLastEvent:
        return status && status->lastReportMs
                   ? QString::fromStdString(LocalTimeText(*status->lastReportMs))
                   : QString();
    case kConnColEvents:
        return status ? QString::number(status->events) : QString();
    // Zero is shown as a blank cell, so that only DVRs with held launches stand out.
    case kConnColHeldLaunches:
        return r.heldLaunches ? QString::number(r.heldLaunches) : QString();
    default:
        return QString();
    }
}

Qt::ItemFlags CConnectListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Names are kept by IPv4 address, as the journal keeps its records' addresses.
    if (index.isValid() && index.column() == kConnColName && m_pReceiver &&
        index.row() < rowCount() && m_Rows[static_cast<std::size_t>(index.row())].ipv4)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool CConnectListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The flags check also guards the line below: a cell is editable only when there is a receiver
    // and the row has an IPv4 address, and both are dereferenced there.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The receiver tells every view of the change, this one among them.
    m_pReceiver->SetDvrName(*m_Rows[static_cast<std::size_t>(index.row())].ipv4, value.toString());
    return true;
}

QVariant CConnectListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kConnectColumnCount)
        return {};
    return tr(kConnectTitles[section]);
}

// Until this is called, names are blank and cannot be edited. Call it once: a second call would
// connect the signals again and count every connection twice. The receiver is kept by pointer and
// must outlive the model's use of it.
void CConnectListModel::FollowReceiver(CReceiver& receiver) {
    m_pReceiver = &receiver;
    connect(&receiver, &CReceiver::dvrNamesChanged, this, [this] {
        // An empty list has no last row: rowCount() - 1 would be -1. The whole column is announced
        // because the handler is not told which name changed.
        if (!m_Rows.empty())
            emit dataChanged(index(0, kConnColName), index(rowCount() - 1, kConnColName),
                             {Qt::DisplayRole});
    });
    connect(&receiver, &CReceiver::connectionAccepted, this,
            [this](const QHostAddress& address, quint16 port) {
                CountAccept(address.toString(), port);
            });
    connect(&receiver, &CReceiver::connectionRefused, this,
            [this](const QHostAddress& address, quint16 port) {
                CountRefused(address.toString(), port);
            });
    // The signal only says when to read again; the values shown come from the monitor given to the
    // constructor.
    connect(&receiver.Health(), &CDvrHealthMonitor::statusChanged, this,
            &CConnectListModel::NoteHealthChanged);
    // The peer arrives as an IPv4 number and is turned into text, since CountHeldLaunch looks rows
    // up by address text.
    connect(&receiver, &CReceiver::launchHeldBack, this,
            [this](quint32 peer) { CountHeldLaunch(QHostAddress(peer).toString()); });
}
