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
#include "receiver/OpenAlarms.h"

#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CDvrHealthMonitor;
class QFileSystemWatcher;
class CJournal;
class CMonitorLauncher;
class CMqttFollower;
class CMqttForwarder;
class CReportIntake;
struct JournalSilence;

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
    // Off: no monitoring program is ever started, whatever autorun says and whoever asks
    // (a service has no operator at its screen; the consoles start the program).
    void SetLaunching(bool on) { m_bLaunching = on; }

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

    // What is wrong, by source ("Journal", "Broker", "Allow", "Severity", "Autorun"); empty
    // while all is well.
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
    // The sound of events of a severity (a silence sounds as critical), and the seconds between
    // its repeats while such events are open (0: once per new event).
    struct AlarmSound {
        std::string file;
        int repeatSeconds = 0;
    };
    AlarmSound SoundOf(Severity severity);
    // How urgent each event code is: the built-in table with the severity setting's overrides,
    // read again when the setting changes (before the span it changed for).
    const CSeverityTable& Severities() const { return m_Severities; }

    // The names the operators gave their DVRs, by the address of the DVR's connection (IPv4,
    // host order); empty for a DVR without one. Kept in the journal, read from it at the
    // start (they come a moment after it: dvrNamesChanged).
    QString DvrName(quint32 peerIPv4) const { return m_DvrNames.value(peerIPv4); }
    const QHash<quint32, QString>& DvrNames() const { return m_DvrNames; }

    // The reference of an event of this run that no other run repeats ("17-42", see
    // journal/JournalRef.h); empty without a journal, or before its file has opened.
    QString EventRef(quint64 seq) const;

    // The alarms not acknowledged: events of this run, events of earlier runs (counted by the
    // journal when it opens, off this thread: 0 until then) and DVRs that fell silent.
    // openAlarmsChanged tells of every change but new events (reportsArrived tells of those).
    qint64 OpenAlarmCount() const { return m_OpenAlarms.Count(); }
    // Open events of earlier runs in the journal; whether there are any (History's "Open only").
    qint64 EarlierOpenCount() const { return m_OpenAlarms.EarlierCount(); }
    bool HasEarlierOpenAlarms() const { return m_OpenAlarms.EarlierCount() > 0; }
    const COpenAlarms& OpenAlarms() const { return m_OpenAlarms; }
    // The operator acknowledged every silent DVR's alarm (by: who; note: why, may be empty).
    void AcknowledgeSilences(qint64 timeMs, const QString& by = {}, const QString& note = {});

    // The operator's acts.
    // Names the DVR connected from peerIPv4 (spaces around the name do not count); an empty
    // name takes its name away. Shown at once, stored by the journal's writer.
    void SetDvrName(quint32 peerIPv4, const QString& name);
    // Events of this run (their numbers) acknowledged at timeMs, in the journal.
    void Acknowledge(const std::vector<quint64>& seqs, qint64 timeMs);
    // "Run": the monitoring program for the target, whatever autorun says.
    void Run(const LaunchTarget& target);
    // A popup or notification of the target's event (of this code, when known) was clicked.
    void OpenFromPopup(const LaunchTarget& target, std::optional<std::uint32_t> code = {});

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
    // DvrNames() changed: a DVR was named, renamed or lost its name, or the journal's names
    // came.
    void dvrNamesChanged();
    // The open alarms changed other than by new events: acknowledged here or in History, the
    // earlier runs' count came from the journal, a DVR fell silent, silences were acknowledged.
    void openAlarmsChanged();
    // An autorun launch for a DVR connected from this peer (IPv4, host order) was held back.
    void launchHeldBack(quint32 peerIPv4);
    // The autorun launch of event seq was held back or dropped by the launch bound; the
    // journal marks the event so.
    void eventLaunchHeld(quint64 seq);

private:
    void OpenJournal();
    void ConnectIntake();
    template <class Source> void ConnectReports(Source* source);
    void OnReports(ReportSpan reports);
    bool StartListening(StartProblems* problems);
    bool StartFollowing(StartProblems* problems);
    void OpenBus();
    void OnJournalAcknowledged(const QList<qint64>& ids, qint64 timeMs);
    void OnDvrNamesLoaded(const QHash<quint32, QString>& names);
    void OnEarlierOpenCounted(qint64 events, const std::vector<JournalSilence>& silences);
    void OnDvrSilent(const QHostAddress& address, qint64 lastReportMs);
    void TellOfAllowErrors(const QStringList& errors);
    void SetNote(const QString& source, const QString& note);
    void RefreshSeverities();
    void RefreshAutorunSeverity();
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
    COpenAlarms m_OpenAlarms;
    bool m_bEarlierCounted = false; // the journal has counted the earlier runs' alarms once
    std::string m_strSoundRepeat;   // the text m_SoundRepeats was read from
    SoundRepeats m_SoundRepeats;
    std::string m_strSeveritySetting; // the text m_Severities was read from
    std::string m_strAutorunSeverity; // the autorun_severity text last looked at
    // Events of the span going down the road whose launch was held back: the journal marks
    // them once it has them.
    std::vector<std::uint64_t> m_HeldLaunches;
    bool m_bWatchesSilence = false; // listening for DVRs: silence_alert counts
    QFileSystemWatcher* m_pSettingsWatch = nullptr;
    bool m_bEndingAtExit = false;
    bool m_bFollow = false;
    bool m_bLaunching = true;
    QString m_strFollowHost;
    quint16 m_nFollowPort = 0;
    QMap<QString, QString> m_Notes;
    QHash<quint32, QString> m_DvrNames;
    // DVRs named before the journal's names came: the operator's word counts over the file's.
    QSet<quint32> m_NamedBeforeLoad;
    bool m_bDvrNamesLoaded = false;
    // The parts of the journal's note.
    QString m_strJournalCondition;
    qint64 m_nJournalLagMs = 0;
    qint64 m_nJournalWaiting = 0;
    struct JournalLoss {
        qint64 count = 0;
        quint64 first = 0, last = 0; // numbers of the first and of the last lost event
    } m_JournalLoss;
};
