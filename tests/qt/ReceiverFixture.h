// A running receiver for the Qt tests, without a window: a settings folder of its own with
// setup.ini (a free port and the lines the test asks for), the receiver on that settings path,
// started, the event and connection lists fed from it as the window feeds them, and DVRs that
// connect to its port and send reports.
#pragma once

#include "TestSupport.h"

#include "receiver/Receiver.h"
#include "ui/ConnectListModel.h"
#include "ui/EventListModel.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

class ReceiverFixture {
public:
    enum class Start { Yes, No };

    // settingLines: further lines of [App Setup] ("autorun=0\n"...). They come before the
    // port line, so a port given there wins (the first of two equal keys counts).
    explicit ReceiverFixture(const QString& settingLines = QStringLiteral("autorun=0\n"),
                             Start start = Start::Yes)
        : m_nPort(FreePort()) {
        m_Folder.WriteSetupIni(
            QStringLiteral("[App Setup]\n%1port=%2\n").arg(settingLines).arg(m_nPort).toUtf8());
        m_pReceiver = std::make_unique<CReceiver>(m_Folder.SettingsPath());
        if (start == Start::Yes) {
            m_pEvents = std::make_unique<CEventListModel>();
            m_pConnections = std::make_unique<CConnectListModel>(nullptr, &m_pReceiver->Health());
            m_pConnections->FollowReceiver(*m_pReceiver);
            CEventListModel* events = m_pEvents.get();
            QObject::connect(m_pReceiver.get(), &CReceiver::reportsArrived, events,
                             [events](ReportSpan reports) { events->AppendReports(reports); });
            CReceiver* receiver = m_pReceiver.get();
            events->SetSeverityTable(receiver->Severities());
            QObject::connect(receiver, &CReceiver::severitiesChanged, events, [events, receiver] {
                events->SetSeverityTable(receiver->Severities());
            });
            QObject::connect(receiver, &CReceiver::eventLaunchHeld, events,
                             &CEventListModel::MarkLaunchHeld);
            CReceiver::StartProblems problems;
            m_bStarted = m_pReceiver->Start(&problems);
            m_Problems = problems;
        }
    }

    // Whether the receiver started (check with QVERIFY before anything else).
    bool Started() const { return m_bStarted; }
    const CReceiver::StartProblems& Problems() const { return m_Problems; }

    CReceiver& Receiver() const { return *m_pReceiver; }
    CReceiver* operator->() const { return m_pReceiver.get(); }
    // The lists as the window would show them (null when not started here).
    CEventListModel* Model() const { return m_pEvents.get(); }
    CConnectListModel* Connections() const { return m_pConnections.get(); }
    quint16 Port() const { return m_nPort; }
    const SettingsFolder& Folder() const { return m_Folder; }

    // Ends the receiver (its port is free again); the settings folder stays.
    void CloseReceiver() {
        m_pEvents.reset();
        m_pConnections.reset();
        m_pReceiver.reset();
    }

    // A DVR connected to the receiver's port, or nullptr.
    std::unique_ptr<QTcpSocket> ConnectDvr() const {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, m_nPort);
        if (!s->waitForConnected(5000))
            return nullptr;
        return s;
    }

    static bool Send(QTcpSocket& dvr, const QByteArray& bytes) {
        dvr.write(bytes);
        return dvr.waitForBytesWritten(5000);
    }

    // Sends over the fixture's own DVR, connected at the first use.
    bool Send(const QByteArray& bytes) {
        if (!m_pDvr)
            m_pDvr = ConnectDvr();
        return m_pDvr && Send(*m_pDvr, bytes);
    }
    bool Send(const TestReport& report) { return Send(report.Bytes()); }

    // Waits until the list knows of exactly `rows` rows; the comparison is logged when it
    // fails. Use as QVERIFY(r.WaitForRows(3)).
    bool WaitForRows(int rows, int timeoutMs = 5000) const {
        return WaitForRows(Model(), rows, timeoutMs);
    }
    static bool WaitForRows(CEventListModel* model, int rows, int timeoutMs) {
        [&] { QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), rows, timeoutMs); }();
        return !QTest::currentTestFailed();
    }

    // A cell of the event list as a view shows it.
    QString Cell(int row, int column) const { return Cell(Model(), row, column); }
    static QString Cell(CEventListModel* model, int row, int column) {
        return model->data(model->index(row, column), Qt::DisplayRole).toString();
    }

private:
    quint16 m_nPort;
    SettingsFolder m_Folder;
    std::unique_ptr<CReceiver> m_pReceiver;
    std::unique_ptr<CEventListModel> m_pEvents;
    std::unique_ptr<CConnectListModel> m_pConnections;
    std::unique_ptr<QTcpSocket> m_pDvr;
    bool m_bStarted = false;
    CReceiver::StartProblems m_Problems;
};
