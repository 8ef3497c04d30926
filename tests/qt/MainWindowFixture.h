// A running main window for the Qt tests: a receiver on a settings folder of its own (see
// ReceiverFixture), the window on it, initialised and shown, and DVRs that connect to its
// port and send reports. The window's controls are found as a user's tools find them, by
// their object names.
#pragma once

#include "ReceiverFixture.h"

#include "popup/PopupManager.h"
#include "ui/KalvaroDlg.h"
#include "ui/SteadyTabWidget.h"
#include "ui/TrayIcon.h"

#include <QPushButton>
#include <QTableView>

class MainWindowFixture {
public:
    enum class Show { Yes, No };

    explicit MainWindowFixture(const QString& settingLines = QStringLiteral("autorun=0\n"),
                               Show show = Show::Yes)
        : m_Site(settingLines, ReceiverFixture::Start::No) {
        m_pDlg = std::make_unique<CKalvaroDlg>(m_Site.Receiver());
        m_bStarted = m_pDlg->OnInitDialog();
        if (m_bStarted && show == Show::Yes)
            m_pDlg->show();
    }

    // Whether the receiver started (check with QVERIFY before anything else).
    bool Started() const { return m_bStarted; }

    CKalvaroDlg& Dlg() const { return *m_pDlg; }
    CKalvaroDlg* operator->() const { return m_pDlg.get(); }
    CReceiver& Receiver() const { return m_Site.Receiver(); }
    quint16 Port() const { return m_Site.Port(); }
    const SettingsFolder& Folder() const { return m_Site.Folder(); }

    // The window's controls.
    QTableView* EventView() const { return Find<QTableView>("eventList"); }
    QTableView* ConnectView() const { return Find<QTableView>("connectList"); }
    CSteadyTabWidget* Tab() const { return Find<CSteadyTabWidget>("tabs"); }
    QPushButton* RunButton() const { return Find<QPushButton>("runButton"); }
    QPushButton* CloseButton() const { return Find<QPushButton>("closeButton"); }
    QPushButton* AcknowledgeButton() const { return Find<QPushButton>("ackButton"); }
    CTrayIcon* TrayIcon() const { return m_pDlg->findChild<CTrayIcon*>(); }
    CPopupManager* Popups() const { return m_pDlg->findChild<CPopupManager*>(); }
    CEventListModel* Model() const { return qobject_cast<CEventListModel*>(EventView()->model()); }
    CConnectListModel* ConnectModel() const {
        return qobject_cast<CConnectListModel*>(ConnectView()->model());
    }

    // Ends the window and its receiver (the port is free again); the settings folder stays.
    void CloseWindow() {
        m_pDlg.reset();
        m_Site.CloseReceiver();
    }

    std::unique_ptr<QTcpSocket> ConnectDvr() const { return m_Site.ConnectDvr(); }
    static bool Send(QTcpSocket& dvr, const QByteArray& bytes) {
        return ReceiverFixture::Send(dvr, bytes);
    }
    bool Send(const QByteArray& bytes) { return m_Site.Send(bytes); }
    bool Send(const TestReport& report) { return m_Site.Send(report); }

    // Waits until views know of exactly `rows` rows. Use as QVERIFY(w.WaitForRows(3)).
    bool WaitForRows(int rows, int timeoutMs = 5000) const {
        return ReceiverFixture::WaitForRows(Model(), rows, timeoutMs);
    }
    QString Cell(int row, int column) const { return ReceiverFixture::Cell(Model(), row, column); }

private:
    template <class T> T* Find(const char* name) const {
        T* found = m_pDlg->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("The main window has no %s", name);
        return found;
    }

    ReceiverFixture m_Site;
    std::unique_ptr<CKalvaroDlg> m_pDlg;
    bool m_bStarted = false;
};
