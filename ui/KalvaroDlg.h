// The main window: the event list and the connection list under two tabs, "Run" and
// "Close". It shows what its receiver takes in (rows, popups, desktop notifications, the
// sound, the tray's tip) and passes the operator's acts to it; the receiver does the rest.
// Its controls carry object names ("eventList", "connectList", "tabs", "runButton",
// "closeButton", "ackButton", "noteLine", "history") for accessibility tools and tests.
#pragma once

#include "intake/ReceivedReport.h"
#include "ui/SteadyTabWidget.h"

#include <QDialog>

#include <vector>

class CAlarmSound;
class CConnectListModel;
class CDesktopNotifier;
class CEventListModel;
class CHistoryView;
class CPopupManager;
class CReceiver;
class CTrayIcon;
class QHostAddress;
class QLabel;
class QMenuBar;
class QPushButton;
class QTableView;
class QTimer;

class CKalvaroDlg : public QDialog {
    Q_OBJECT
public:
    // The receiver outlives the window.
    explicit CKalvaroDlg(CReceiver& receiver, QWidget* parent = nullptr);
    ~CKalvaroDlg() override;

    // DoModal() starts hidden in the tray (minimised where there is no tray).
    void SetStartMinimized(bool minimized) { m_bStartMinimized = minimized; }
    // Initialises the window and runs it modally. Returns the dialog's result,
    // or -1 when the server could not start (the message has been shown).
    int DoModal();

    // Initialisation: lists, layout, and the receiver started. False when it could not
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

    void LayoutControls();

    // Close, the close box and Exit end the program; with alarms not acknowledged, or events
    // that the journal cannot write yet, only once the operator agrees (one question for both).
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ConnectReceiver();
    void InitTabsAndLists();
    void CreateMenus();
    void OnTabSelChange(int index);
    // Opens the editor of the DVR name of a connection list's row.
    void EditDvrName(int row);
    void OnPopupClick(quint64 seq);
    void OnDvrSilent(const QHostAddress& address, qint64 lastReportMs);
    void OnReportsArrived(ReportSpan reports);
    void TellOfEvents(ReportSpan reports);
    void ShowNotes();
    void AcknowledgeRows(const std::vector<int>& rows);
    void OnAcknowledgedElsewhere(const std::vector<quint64>& seqs, qint64 timeMs);
    void ShowUnacknowledgedCount();
    void OnOpenAlarmsChanged();
    QString OpenAlarmsNote() const;
    void AcknowledgeSilences();
    void WithdrawSilenceNotices();
    QString PopupText(quint64 seq) const;
    void OnSetting();
    void OnAbout();
    void OnExit();
    bool ConfirmEnd();

    CReceiver& m_Receiver;
    CEventListModel* m_pEventModel = nullptr;
    CConnectListModel* m_pConnectModel = nullptr;
    CPopupManager* m_pPopups = nullptr;
    CDesktopNotifier* m_pNotifier = nullptr;
    CAlarmSound* m_pSound = nullptr;
    std::vector<quint64> m_SilenceNotices; // keys of the desktop notices of silent DVRs
    quint64 m_nNextNoticeKey;
    QTimer* m_pCountTimer = nullptr; // new events update the count once a second at most
    CHistoryView* m_pHistory = nullptr;
    QLabel* m_pNoteLine = nullptr;
    QPushButton* m_pAckButton = nullptr;
    QTableView* m_pEventList = nullptr;
    QTableView* m_pConnectList = nullptr;
    CSteadyTabWidget* m_pTab = nullptr;
    QPushButton* m_pRunButton = nullptr;
    QPushButton* m_pCloseButton = nullptr;
    QMenuBar* m_pMenuBar = nullptr;
    QAction* m_pAckLossAction = nullptr;    // "Acknowledge Journal Loss", while there is one
    QAction* m_pAckSilenceAction = nullptr; // "Acknowledge Silent DVRs", while there are some
    CTrayIcon* m_pTrayIcon = nullptr;
    bool m_bStartMinimized = false;
};
