// The receiver: the road of a report, from a DVR's connection (or a broker, when following)
// to the journal, the monitoring program, the DVR's health and the bus. It owns every
// subsystem on that road and needs no window: the main window shows what it emits, and
// without one it runs as a service.
//
// Each span of new reports is read against setup.ini once (every subsystem's options come
// from one look at the file) and goes to the views first (reportsArrived: the list, whose row
// gives the popup its text, then the popups), then to the launcher, the journal and the
// health, in that order.
#pragma once

#include "app/AppSettings.h"
#include "decode/Severity.h"
#include "intake/ReceivedReport.h"
#include "launch/LaunchTarget.h"
#include "receiver/NotifyPolicy.h"

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CDvrHealthMonitor;
class QFileSystemWatcher;
class CJournal;
class CMonitorLauncher;
class CMqttFollower;
class CMqttForwarder;
class CReportIntake;

class CReceiver : public QObject {
    Q_OBJECT
public:
    // settingsPath: the receiver's setup.ini, kept for its whole life; its journal lies beside
    // it. The journal opens here (unless the settings turn it off); nothing listens until
    // Start().
    explicit CReceiver(std::string settingsPath = CurrentDirectorySettingsPath(),
                       QObject* parent = nullptr);
    ~CReceiver() override;

    // Instead of listening for DVRs, follow the events of a broker (host:port; an empty host:
    // the mqtt setting's broker). Before Start().
    void SetFollow(const QString& host, quint16 port);

    // What the receiver runs with but the operator should know (an allow entry it cannot read)
    // is never a start problem: it is logged and stands in Notes(), since nothing may hold up
    // the start.
    struct StartProblems {
        QString error; // why nothing runs (the operator's words), when Start() fails
    };
    // Listens for DVRs (and publishes to the broker the settings name), or follows a broker.
    // False when it could not start; *problems then says why.
    bool Start(StartProblems* problems);
    // Closes the listening socket and every connection, without reading further.
    void StopListening();
    // The run ends: every report taken off a DVR's connection goes down the road now (views,
    // launcher, journal), then the connections close. A report still in the system's buffers
    // was never taken and stays the DVR's to send again.
    void Finish();
    // The same when the process ends through exit() without unwinding (Qt does so when the
    // display goes away): the reports go to the journal only, no view or program hears of them.
    void FinishAtExit();

    CAppSettings& Settings() { return m_Settings; }
    const CAppSettings& Settings() const { return m_Settings; }
    bool IsFollowing() const { return m_pFollower != nullptr; }
    // The broker followed.
    QString FollowedHost() const { return m_strFollowHost; }
    quint16 FollowedPort() const { return m_nFollowPort; }
    quint16 ListeningPort() const;
    int OpenConnectionCount() const;

    // The subsystems the views read: the connection list shows the health, History the
    // journal (null when the settings turn it off).
    CDvrHealthMonitor& Health() const { return *m_pHealth; }
    CJournal* Journal() const { return m_pJournal; }

    // What is wrong, by source ("Journal", "Broker", "Allow"); empty while all is well.
    const QMap<QString, QString>& Notes() const { return m_Notes; }

    // Events the journal gave up since the operator last acknowledged a loss: the journal's
    // note tells of them until AcknowledgeJournalLoss().
    qint64 UnacknowledgedJournalLoss() const { return m_JournalLoss.count; }
    void AcknowledgeJournalLoss();
    // Events waiting in memory for a journal file that refuses them now: an end of the
    // program before the file takes them loses them.
    quint64 UnwrittenCount() const;

    // How the views tell of a span of new events. Settings are read once per span: call from
    // a reportsArrived listener.
    bool WantsDesktopNotifications() const;
    NotifyPlan PlanNotifications(std::size_t reports, bool desktopAvailable);
    std::string SoundFile() const { return m_Settings.Sound(); }
    // How urgent each event code is: the built-in table with the severity setting's overrides,
    // read again when the setting changes (before the span it changed for).
    const CSeverityTable& Severities() const { return m_Severities; }

    // The operator's acts.
    // Events of this run (their numbers) acknowledged at timeMs, in the journal.
    void Acknowledge(const std::vector<quint64>& seqs, qint64 timeMs);
    // "Run": the monitoring program for the target, whatever autorun says.
    void Run(const LaunchTarget& target);
    // A popup or notification of the target's event was clicked.
    void OpenFromPopup(const LaunchTarget& target);

signals:
    // New reports, in order; the span is valid during the call only.
    void reportsArrived(ReportSpan reports);
    // Events of this run acknowledged elsewhere (History), by their numbers.
    void acknowledged(const std::vector<quint64>& seqs, qint64 timeMs);
    void notesChanged();
    // The severity setting changed: Severities() holds the new table.
    void severitiesChanged();
    void connectionAccepted(const QHostAddress& address, quint16 port);
    void connectionRefused(const QHostAddress& address, quint16 port);
    // A DVR went quiet for silence_alert (intake/DvrHealth.h says when); once per silence.
    void dvrSilent(const QHostAddress& address, qint64 lastReportMs);
    // A silent DVR reported again at reportMs: the silence told with lastReportMs is over.
    void dvrSilenceEnded(const QHostAddress& address, qint64 lastReportMs, qint64 reportMs);
    // An autorun launch for a DVR connected from this peer (IPv4, host order) was held back.
    void launchHeldBack(quint32 peerIPv4);

private:
    void OpenJournal();
    void ConnectIntake();
    template <class Source> void ConnectReports(Source* source);
    void OnReports(ReportSpan reports);
    bool StartListening(StartProblems* problems);
    bool StartFollowing(StartProblems* problems);
    void OpenBus();
    void OnJournalAcknowledged(const QList<qint64>& ids, qint64 timeMs);
    void TellOfAllowErrors(const QStringList& errors);
    void SetNote(const QString& source, const QString& note);
    void RefreshSeverities();
    void RefreshSilenceAlert();
    void WatchSettingsFile();
    void ShowJournalNote();

    CAppSettings m_Settings;
    CReportIntake* m_pIntake = nullptr;
    CDvrHealthMonitor* m_pHealth = nullptr;
    CMonitorLauncher* m_pLauncher = nullptr;
    CJournal* m_pJournal = nullptr;
    CMqttForwarder* m_pForwarder = nullptr;
    CMqttFollower* m_pFollower = nullptr;
    CNotifyPolicy m_NotifyPolicy;
    CSeverityTable m_Severities;
    std::string m_strSeveritySetting; // the text m_Severities was read from
    bool m_bWatchesSilence = false;   // listening for DVRs: silence_alert counts
    QFileSystemWatcher* m_pSettingsWatch = nullptr;
    bool m_bEndingAtExit = false;
    bool m_bFollow = false;
    QString m_strFollowHost;
    quint16 m_nFollowPort = 0;
    QMap<QString, QString> m_Notes;
    // The parts of the journal's note.
    QString m_strJournalCondition;
    qint64 m_nJournalLagMs = 0;
    qint64 m_nJournalWaiting = 0;
    struct JournalLoss {
        qint64 count = 0;
        quint64 first = 0, last = 0; // numbers of the first and of the last lost event
    } m_JournalLoss;
};
