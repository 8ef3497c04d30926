// The main window: the event list and the connection list under two tabs, "Run" and
// "Close". It owns the program's working objects (the intake, the lists, the popups, the
// launcher) and connects them: every report the intake accepts becomes a row, a popup
// and, with autorun, a launch.
#pragma once

#include "app/AppSettings.h"

#include <QDialog>

#include <string>

class CConnectListModel;
class CDvrHealthMonitor;
class CHistoryView;
class CJournal;
class QLabel;
class CEventListModel;
class CMonitorLauncher;
class CPopupManager;
class CReportIntake;
class CTrayIcon;
class QHostAddress;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QTableView;
struct ReceivedReport;

class CKalvaroDlg : public QDialog {
    Q_OBJECT
public:
    // settingsPath: the window's setup.ini, kept for its whole life.
    explicit CKalvaroDlg(std::string settingsPath = CurrentDirectorySettingsPath(),
                         QWidget* parent = nullptr);
    ~CKalvaroDlg() override;

    // DoModal() starts hidden in the tray (minimised where there is no tray).
    void SetStartMinimized(bool minimized) { m_bStartMinimized = minimized; }

    // Initialises the window and runs it modally. Returns the dialog's result,
    // or -1 when the server could not start (the message has been shown).
    int DoModal();

    // Initialisation: lists, layout, listening socket. False when the server could not
    // start; the failure message is shown then.
    bool OnInitDialog();

    // "Run": the monitoring program for the marked row.
    void OnRun();
    // "Acknowledge": the selected rows of the event list (the marked row when none is
    // selected) are acknowledged, in the list and in the journal.
    void OnAcknowledge();

    // Tray.
    void HideToTray();
    void RestoreFromTray();

    // What tests and the benchmarks look at.
    CAppSettings& Settings() { return m_Settings; }
    CReportIntake* Intake() const { return m_pIntake; }
    CDvrHealthMonitor* Health() const { return m_pHealth; }
    CJournal* Journal() const { return m_pJournal; } // null when the journal is off
    CHistoryView* History() const { return m_pHistory; }
    QPushButton* AcknowledgeButton() const { return m_AckButton; }
    QLabel* JournalNote() const { return m_JournalNote; }
    CPopupManager* Popups() const { return m_pPopups; }
    CMonitorLauncher* Launcher() const { return m_pLauncher; }
    CEventListModel* EventModel() const { return m_pEventModel; }
    CConnectListModel* ConnectModel() const { return m_pConnectModel; }
    QTableView* EventView() const { return m_EventList; }
    QTableView* ConnectView() const { return m_ConnectList; }
    QTabWidget* Tab() const { return m_Tab; }
    QPushButton* RunButton() const { return m_RunButton; }
    QPushButton* CloseButton() const { return m_CloseButton; }
    CTrayIcon* TrayIcon() const { return m_pTrayIcon; }
    quint16 ListeningPort() const;
    int OpenConnectionCount() const;

    void LayoutControls();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ConnectReportRoad();
    void InitTabsAndLists();
    void CreateMenus();
    void OnTabSelChange(int index);
    void OnPopupClick(quint64 seq);
    void OnDvrSilent(const QHostAddress& address, qint64 lastReportMs);
    void OpenJournal();
    void AcknowledgeRows(const std::vector<int>& rows);
    void OnJournalAcknowledged(const QList<qint64>& ids, qint64 timeMs);
    void ShowUnacknowledgedCount();
    // Reads allow, bind and the connection cap; false (with the reason shown) when the
    // bind address cannot be read.
    bool ApplyIntakeSettings(QHostAddress* bind);
    QString PopupText(quint64 seq) const;
    void OnSetting();
    void OnAbout();
    void OnExit();

    CAppSettings m_Settings;
    CReportIntake* m_pIntake = nullptr;
    CDvrHealthMonitor* m_pHealth = nullptr;
    CEventListModel* m_pEventModel = nullptr;
    CConnectListModel* m_pConnectModel = nullptr;
    CPopupManager* m_pPopups = nullptr;
    CMonitorLauncher* m_pLauncher = nullptr;
    CJournal* m_pJournal = nullptr;
    CHistoryView* m_pHistory = nullptr;
    QLabel* m_JournalNote = nullptr;
    QPushButton* m_AckButton = nullptr;
    QTableView* m_EventList = nullptr;
    QTableView* m_ConnectList = nullptr;
    QTabWidget* m_Tab = nullptr;
    QPushButton* m_RunButton = nullptr;
    QPushButton* m_CloseButton = nullptr;
    QMenuBar* m_MenuBar = nullptr;
    CTrayIcon* m_pTrayIcon = nullptr;
    bool m_bStartMinimized = false;
};
