// The main window: the event list and the connection list under two tabs, "Run" and
// "Close". It owns the program's working objects (the intake, the lists, the popups, the
// launcher) and connects them: every report the intake accepts becomes a row, a popup
// and, with autorun, a launch.
#pragma once

#include "app/AppSettings.h"
#include "intake/ReceivedReport.h"
#include "ui/SteadyTabWidget.h"

#include <QDialog>
#include <QMap>

#include <string>

class CConnectListModel;
class CDvrHealthMonitor;
class CHistoryView;
class CJournal;
class CDesktopNotifier;
class CEventSound;
class CMqttFollower;
class CMqttForwarder;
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
    // Instead of listening for DVRs, follow the events of a broker (host:port; an empty
    // host: the mqtt setting's broker). Before OnInitDialog().
    void SetFollow(const QString& host, quint16 port);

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
    CJournal* Journal() const { return m_pJournal; }           // null when the journal is off
    CMqttForwarder* Forwarder() const { return m_pForwarder; } // null without a broker
    CMqttFollower* Follower() const { return m_pFollower; }    // null unless following
    CDesktopNotifier* Notifier() const { return m_pNotifier; }
    CEventSound* Sound() const { return m_pSound; }
    CHistoryView* History() const { return m_pHistory; }
    QPushButton* AcknowledgeButton() const { return m_AckButton; }
    QLabel* NoteLine() const { return m_NoteLine; }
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
    void OpenBus();
    bool StartFollowing();
    template <class Source> void ConnectReportListeners(Source* source);
    void TellOfEvents(ReportSpan reports);
    void SetNote(const QString& source, const QString& note);
    void ShowNotes();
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
    CMqttForwarder* m_pForwarder = nullptr;
    CMqttFollower* m_pFollower = nullptr;
    CDesktopNotifier* m_pNotifier = nullptr;
    CEventSound* m_pSound = nullptr;
    bool m_bFollow = false;
    QString m_strFollowHost;
    quint16 m_nFollowPort = 0;
    QMap<QString, QString> m_Notes;     // what is wrong, by source ("Journal", "Broker")
    QTimer* m_pCountTimer = nullptr;    // new events update the count once a second at most
    qint64 m_nDesktopWindowStartMs = 0; // rate bound of desktop notifications
    int m_nDesktopInWindow = 0;
    CHistoryView* m_pHistory = nullptr;
    QLabel* m_NoteLine = nullptr;
    QPushButton* m_AckButton = nullptr;
    QTableView* m_EventList = nullptr;
    QTableView* m_ConnectList = nullptr;
    CSteadyTabWidget* m_Tab = nullptr;
    QPushButton* m_RunButton = nullptr;
    QPushButton* m_CloseButton = nullptr;
    QMenuBar* m_MenuBar = nullptr;
    CTrayIcon* m_pTrayIcon = nullptr;
    bool m_bStartMinimized = false;
};
