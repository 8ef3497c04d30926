// A running main window for the Qt tests: a settings folder of its own with setup.ini
// (a free port and the lines the test asks for), the window on that settings path,
// initialised and shown, and DVRs that connect to its port and send reports.
#pragma once

#include "TestSupport.h"

#include "ui/EventListModel.h"
#include "ui/KalvaroDlg.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

class MainWindowFixture {
public:
    enum class Show { Yes, No };

    // settingLines: further lines of [App Setup] ("autorun=0\n"...). They come before the
    // port line, so a port given there wins (the first of two equal keys counts).
    explicit MainWindowFixture(const QString& settingLines = QStringLiteral("autorun=0\n"),
                               Show show = Show::Yes)
        : m_nPort(FreePort()) {
        m_Folder.WriteSetupIni(
            QStringLiteral("[App Setup]\n%1port=%2\n").arg(settingLines).arg(m_nPort).toUtf8());
        m_pDlg = std::make_unique<CKalvaroDlg>(m_Folder.SettingsPath());
        m_bStarted = m_pDlg->OnInitDialog();
        if (m_bStarted && show == Show::Yes)
            m_pDlg->show();
    }

    // Whether the server started (check with QVERIFY before anything else).
    bool Started() const { return m_bStarted; }

    CKalvaroDlg& Dlg() const { return *m_pDlg; }
    CKalvaroDlg* operator->() const { return m_pDlg.get(); }
    CEventListModel* Model() const { return m_pDlg->EventModel(); }
    quint16 Port() const { return m_nPort; }
    const SettingsFolder& Folder() const { return m_Folder; }

    // Ends the window (its port is free again); the settings folder stays.
    void CloseWindow() { m_pDlg.reset(); }

    // A DVR connected to the window's port, or nullptr.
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

    // Waits until views know of exactly `rows` rows; the comparison is logged when it
    // fails. Use as QVERIFY(w.WaitForRows(3)).
    bool WaitForRows(int rows, int timeoutMs = 5000) const {
        CEventListModel* model = Model();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), rows, timeoutMs); }();
        return !QTest::currentTestFailed();
    }

    // A cell of the event list as a view shows it.
    QString Cell(int row, int column) const {
        return Model()->data(Model()->index(row, column), Qt::DisplayRole).toString();
    }

private:
    quint16 m_nPort;
    SettingsFolder m_Folder;
    std::unique_ptr<CKalvaroDlg> m_pDlg;
    std::unique_ptr<QTcpSocket> m_pDvr;
    bool m_bStarted = false;
};
