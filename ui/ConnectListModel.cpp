#include "ui/ConnectListModel.h"

namespace {
const char* const kConnectTitles[kConnectColumnCount] = {
    "", "No.", "IP Address", "Port", "User Name", "DVR Model", "Count"};
} // namespace

CConnectListModel::CConnectListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CConnectListModel::CountAccept(const QString& address, quint16 port) {
    if (const auto it = m_rowOfAddress.constFind(address); it != m_rowOfAddress.constEnd()) {
        const int row = *it;
        ++m_rows[static_cast<std::size_t>(row)].count;
        const QModelIndex cell = index(row, kConnColCount);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
        return row;
    }
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back({address, port, 1});
    m_rowOfAddress.insert(address, row);
    endInsertRows();
    return row;
}

int CConnectListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CConnectListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kConnectColumnCount;
}

QVariant CConnectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() ||
        (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    const Row& r = m_rows[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case kConnColKey:
    case kConnColAddress:
        return r.address;
    case kConnColNo:
        return QString::number(index.row() + 1);
    case kConnColPort:
        return QString::number(r.port);
    case kConnColCount:
        return QString::number(r.count);
    default:
        return QString();
    }
}

QVariant CConnectListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kConnectColumnCount)
        return {};
    return QString::fromLatin1(kConnectTitles[section]);
}
