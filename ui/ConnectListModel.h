// The connection list: one row per DVR address, in the order of each address's first
// connection (or refused attempt), counting its connections, with the address's health:
// its state, its last report and how many reports it sent, and the name the operator gave it
// (edited in place; the receiver keeps it).
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

class CDvrHealthMonitor;
class CReceiver;

enum ConnectColumn {
    kConnColKey = 0, // the address again, hidden: the search key
    kConnColNo = 1,
    kConnColAddress = 2,
    kConnColPort = 3,
    kConnColUserName = 4,
    kConnColDvrModel = 5,
    kConnColCount = 6,
    kConnColState = 7,
    kConnColLastEvent = 8,
    kConnColEvents = 9,
    kConnColHeldLaunches = 10,
    kConnColName = 11,
    kConnectColumnCount = 12,
};

class CConnectListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // health (may be null) gives the State, Last Event and Events columns.
    explicit CConnectListModel(QObject* parent = nullptr,
                               const CDvrHealthMonitor* health = nullptr);

    // Counts the receiver's connections, refusals and held launches and follows its DVRs'
    // health (the health the model was made with should be the receiver's) and names; a
    // name edited here goes to the receiver.
    void FollowReceiver(CReceiver& receiver);

    // Counts one accepted connection from address. A new address gets a row with the
    // port of this first connection; a known one only counts up. Addresses match
    // exactly. Returns the row.
    int CountAccept(const QString& address, quint16 port);
    // A refused attempt: the address gets (or keeps) its row; Count counts the refused
    // attempts of an address that never got in.
    int CountRefused(const QString& address, quint16 port);
    // An autorun launch held back for a report from this address.
    void CountHeldLaunch(const QString& address);
    // The health of the address (IPv4, host order) changed; views learn of it in batches.
    void NoteHealthChanged(quint32 ipv4);

    int RowOfAddress(const QString& address) const { return m_RowOfAddress.value(address, -1); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QString address;
        quint16 port;
        quint64 count;
        quint64 refused;
        quint64 heldLaunches;
        std::optional<quint32> ipv4; // the address as a number, when it is an IPv4 one
    };
    int RowFor(const QString& address, quint16 port);
    void AnnounceHealth();

    const CDvrHealthMonitor* m_pHealth;
    CReceiver* m_pReceiver = nullptr; // its names, once followed
    std::vector<Row> m_Rows;
    QHash<QString, int> m_RowOfAddress;
    QHash<quint32, int> m_RowOfIPv4; // the same rows by IPv4 address, for the per-report path
    // Health changes come with every report; views hear of them at most every
    // kHealthAnnounceMs, for the rows that changed.
    static constexpr int kHealthAnnounceMs = 250;
    QTimer m_HealthTimer;
    int m_nFirstChanged = -1;
    int m_nLastChanged = -1;
};
