// The connection list: one row per DVR address, in the order of each
// address's first connection, counting its connections.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

enum ConnectColumn {
    kConnColKey = 0, // the address again, hidden: the search key
    kConnColNo = 1,
    kConnColAddress = 2,
    kConnColPort = 3,
    kConnColUserName = 4,
    kConnColDvrModel = 5,
    kConnColCount = 6,
    kConnectColumnCount = 7,
};

class CConnectListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CConnectListModel(QObject* parent = nullptr);

    // Counts one accepted connection from address. A new address gets a row
    // with the port of this first connection; a known one only counts up.
    // Addresses match exactly. Returns the row.
    int CountAccept(const QString& address, quint16 port);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QString address;
        quint16 port;
        quint64 count;
    };
    std::vector<Row> m_rows;
    QHash<QString, int> m_rowOfAddress;
};
