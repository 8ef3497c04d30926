// The main window: the event list and the connection list under two tabs,
// "Run" and "Close". It owns the listening socket, every DVR connection, the
// lists and its settings file accessor, and handles every event report.
#pragma once

#include "app/IniFile.h"
#include "popup/PopupMsgWnd.h"

#include <QDialog>
#include <QTimer>

#include <deque>
#include <list>
#include <optional>

class CServerSock;
class CClientSock;
class CEventListModel;
class CConnectListModel;
class CTrayIcon;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QTableView;
struct EventReport;

class CKalvaroDlg : public QDialog, public IPopupClickReceiver {
    Q_OBJECT
public:
    explicit CKalvaroDlg(QWidget* parent = nullptr);
    ~CKalvaroDlg() override;

    // Initialises the window and runs it modally. Returns the dialog's result,
    // or -1 when the server could not start (the message has been shown).
    int DoModal();

    // Initialisation: settings path, lists, layout, listening socket. False
    // when the server could not start; the failure message is shown then.
    bool OnInitDialog();

    // Intake.
    bool StartServer();
    void OnSocketAccept();
    void OnSocketReceive(CClientSock* sock);
    void DeleteSockets();

    // Launch of the monitoring program.
    void RunMonitoringProgram(int row);
    bool IsAutoRun() const;
    void OnPopupClick(int row) override;
    void OnRun();

    // Tray.
    void HideToTray();
    void RestoreFromTray();

    // What tests and the benchmarks look at.
    CEventListModel* EventModel() const { return m_pEventModel; }
    CConnectListModel* ConnectModel() const { return m_pConnectModel; }
    QTableView* EventView() const { return m_EventList; }
    QTableView* ConnectView() const { return m_ConnectList; }
    QTabWidget* Tab() const { return m_Tab; }
    CTrayIcon* TrayIcon() const { return m_pTrayIcon; }
    quint16 ListeningPort() const;
    int OpenConnectionCount() const { return static_cast<int>(m_ClientSockList.size()); }
    int WaitingPopupCount() const { return static_cast<int>(m_WaitingPopupRows.size()); }

    void LayoutControls();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void InitTabsAndLists();
    void CreateMenus();
    void OnTabSelChange(int index);
    // autoRunOfThisRead: the autorun setting, read at the first report of a
    // read and kept for the others.
    void HandleReport(const EventReport& report, std::optional<bool>& autoRunOfThisRead);
    void FlushPartial(CClientSock* sock);
    void ShowEventPopup(int row);
    void ShowWaitingPopups();
    void OnSocketClosed(CClientSock* sock);
    void ReadSocket(CClientSock* sock, bool wholeBuffer);
    void DeferSocket(CClientSock* sock);
    void OnNextTurn();
    void OnPartialTimeout(CClientSock* sock);
    void OnSetting();
    void OnAbout();
    void OnExit();

    CEventListModel* m_pEventModel = nullptr;
    CConnectListModel* m_pConnectModel = nullptr;
    QTableView* m_EventList = nullptr;
    QTableView* m_ConnectList = nullptr;
    QTabWidget* m_Tab = nullptr;
    QPushButton* m_RunButton = nullptr;
    QPushButton* m_CloseButton = nullptr;
    QMenuBar* m_MenuBar = nullptr;
    CServerSock* m_pServerSock = nullptr;
    std::list<CClientSock*> m_ClientSockList; // open connections only
    CTrayIcon* m_pTrayIcon = nullptr;
    CIniFile m_IniFile;
    // Rows whose popup waits for a free place on screen, oldest first. A row
    // number is all a waiting popup needs: its text is made from the row.
    std::deque<int> m_WaitingPopupRows;
    bool m_bWaitingPopupsQueued = false;
    // Reading is shared out between the turns of the event loop.
    QTimer m_TurnTimer;
    qint64 m_nBytesThisTurn = 0;
    std::deque<CClientSock*> m_DeferredSocks;
};
