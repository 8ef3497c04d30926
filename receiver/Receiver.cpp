#include "receiver/Receiver.h"

#include "forward/MqttFollower.h"
#include "forward/MqttForwarder.h"
#include "intake/DvrHealthMonitor.h"
#include "intake/ReportIntake.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "journal/JournalRef.h"
#include "launch/MonitorLauncher.h"
#include "receiver/ReceiverLog.h"
#include "receiver/ReceiverSettings.h"

#include "base/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <algorithm>
#include <memory>

namespace {

// The receiver of this process, for a process that ends through exit(): its atexit handler
// runs before the journal's (handlers run last registered first), so what the reader took
// reaches the journal and is written.
std::atomic<CReceiver*> g_pLiveReceiver{nullptr};

void FinishLiveReceiverAtExit() {
    if (CReceiver* receiver = g_pLiveReceiver.exchange(nullptr))
        receiver->FinishAtExit();
}

const QString kJournalNote = QStringLiteral("Journal");
const QString kBrokerNote = QStringLiteral("Broker");
const QString kAllowNote = QStringLiteral("Allow");
const QString kAutorunNote = QStringLiteral("Autorun");

} // namespace

CReceiver::CReceiver(std::string settingsPath, QObject* parent)
    : QObject(parent), m_Settings(std::move(settingsPath)) {
    m_pIntake = new CReportIntake(this);
    m_pHealth = new CDvrHealthMonitor(this);
    m_pLauncher = new CMonitorLauncher(
        [this] { return LaunchOptionsFromSettings(m_Settings, &m_Severities); }, this);
    OpenJournal();
    ConnectIntake();
    RefreshSeverities();
    RefreshAutorunSeverity();
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(FinishLiveReceiverAtExit); });
    g_pLiveReceiver.store(this);
}

CReceiver::~CReceiver() {
    CReceiver* self = this;
    g_pLiveReceiver.compare_exchange_strong(self, nullptr);
    // The connections go with the receiver; their going must not call back into it.
    m_pIntake->disconnect(this);
    m_pIntake->DeleteSockets();
}

// The journal keeps every report on disk beside setup.ini, unless the settings turn it off.
void CReceiver::OpenJournal() {
    if (!m_Settings.JournalOn())
        return;
    const QString folder = QFileInfo(QString::fromStdString(m_Settings.Path())).absolutePath();
    m_pJournal = new CJournal(QDir(folder).filePath(QStringLiteral("kalvaro.db")),
                              JournalOptionsFromSettings(m_Settings), this);
    connect(m_pJournal, &CJournal::acknowledged, this, &CReceiver::OnJournalAcknowledged);
    connect(m_pJournal, &CJournal::dvrNamesLoaded, this, &CReceiver::OnDvrNamesLoaded);
    connect(m_pJournal, &CJournal::earlierOpenCounted, this, &CReceiver::OnEarlierOpenCounted);
    connect(m_pJournal, &CJournal::statusChanged, this, [this](const QString& note) {
        m_strJournalCondition = note;
        ShowJournalNote();
    });
    connect(m_pJournal, &CJournal::behind, this, [this](qint64 lagMs, qint64 waiting) {
        m_nJournalLagMs = lagMs;
        m_nJournalWaiting = waiting;
        ShowJournalNote();
    });
    connect(m_pJournal, &CJournal::lost, this, [this](qint64 count, quint64 first, quint64 last) {
        if (m_JournalLoss.count == 0)
            m_JournalLoss.first = first;
        m_JournalLoss.first = std::min(m_JournalLoss.first, first);
        m_JournalLoss.last = std::max(m_JournalLoss.last, last);
        m_JournalLoss.count += count;
        ShowJournalNote();
    });
}

// The journal's note: what is wrong with its file, how far behind it is, and what it lost
// (until the operator acknowledges that).
void CReceiver::ShowJournalNote() {
    QStringList parts;
    if (!m_strJournalCondition.isEmpty())
        parts << m_strJournalCondition;
    if (m_nJournalLagMs > 0)
        parts << tr("The journal is %1 s behind: %2 events wait to be written.")
                     .arg(m_nJournalLagMs / 1000)
                     .arg(m_nJournalWaiting);
    if (m_JournalLoss.count > 0)
        parts << tr("%1 events (No. %2 to %3) were never written to the journal (click to "
                    "acknowledge).")
                     .arg(m_JournalLoss.count)
                     .arg(m_JournalLoss.first)
                     .arg(m_JournalLoss.last);
    SetNote(kJournalNote, parts.join(QLatin1Char(' ')));
}

void CReceiver::AcknowledgeJournalLoss() {
    if (m_JournalLoss.count == 0)
        return;
    qCWarning(lcReceiver).noquote()
        << QStringLiteral("The operator acknowledged the loss of %1 events (No. %2 to %3) to the "
                          "journal")
               .arg(m_JournalLoss.count)
               .arg(m_JournalLoss.first)
               .arg(m_JournalLoss.last);
    m_JournalLoss = {};
    ShowJournalNote();
}

quint64 CReceiver::UnwrittenCount() const {
    return m_pJournal ? m_pJournal->UnwritableCount() : 0;
}

template <class Source> void CReceiver::ConnectReports(Source* source) {
    connect(source, &Source::reportsArrived, this, &CReceiver::OnReports);
}

void CReceiver::ConnectIntake() {
    ConnectReports(m_pIntake);
    // Connections: the views count them first, then the health follows their state.
    connect(m_pIntake, &CReportIntake::connectionAccepted, this,
            [this](const QHostAddress& address, quint16 port) {
                emit connectionAccepted(address, port);
                m_pHealth->OnAccepted(address);
            });
    connect(m_pIntake, &CReportIntake::connectionClosed, this,
            [this](const QHostAddress& address) { m_pHealth->OnClosed(address); });
    connect(m_pIntake, &CReportIntake::connectionRefused, this,
            [this](const QHostAddress& address, quint16 port) {
                emit connectionRefused(address, port);
                m_pHealth->OnRefused(address);
            });
    connect(m_pHealth, &CDvrHealthMonitor::wentSilent, this, &CReceiver::OnDvrSilent);
    connect(m_pHealth, &CDvrHealthMonitor::silenceEnded, this, &CReceiver::dvrSilenceEnded);
    connect(m_pLauncher, &CMonitorLauncher::launchHeldBack, this,
            [this](quint32 peer, bool, quint64 seq) {
                emit launchHeldBack(peer);
                m_HeldLaunches.push_back(seq);
                emit eventLaunchHeld(seq);
            });
}

// The road of a span: the views first (the list's row gives the popup its text), then the
// launcher decides, then the journal, the health and the bus take note.
void CReceiver::OnReports(ReportSpan reports) {
    // Every subsystem reads settings; setup.ini is looked at once for all of them.
    const CIniFile::ReadScope settingsOnce;
    if (m_bEndingAtExit) {
        if (m_pJournal)
            m_pJournal->Append(reports);
        return;
    }
    RefreshSeverities();
    RefreshAutorunSeverity();
    RefreshSilenceAlert();
    for (const ReceivedReport& report : reports)
        m_OpenAlarms.AddEvent(report.seq, m_Severities.Of(report.report.record.Code()));
    emit reportsArrived(reports);
    m_HeldLaunches.clear();
    if (m_bLaunching)
        m_pLauncher->OnReportsArrived(reports);
    if (m_pJournal) {
        m_pJournal->Append(reports);
        // After the span's records: a mark handed over first could be stored before them.
        if (!m_HeldLaunches.empty())
            m_pJournal->MarkLaunchHeld(m_HeldLaunches);
    }
    m_HeldLaunches.clear();
    m_pHealth->OnReports(reports);
    // Reports that came from a broker (following) are not sent back to it.
    if (m_pForwarder && !m_pFollower)
        m_pForwarder->Publish(reports);
}

void CReceiver::SetFollow(const QString& host, quint16 port) {
    m_bFollow = true;
    m_strFollowHost = host;
    m_nFollowPort = port;
}

bool CReceiver::Start(StartProblems* problems) {
    if (m_bFollow || m_Settings.FollowsBroker())
        return StartFollowing(problems);
    OpenBus();
    return StartListening(problems);
}

bool CReceiver::StartListening(StartProblems* problems) {
    // One look at the file: the watch below starts from the text the list was read from.
    const CIniFile::ReadScope settingsOnce;
    const IntakeSettings intake = IntakeSettingsFromSettings(m_Settings);
    TellOfAllowErrors(intake.allowErrors);
    if (!intake.bindError.isEmpty()) {
        problems->error = intake.bindError;
        return false;
    }
    m_pIntake->SetAllowList(intake.allow);
    // The reader asks at every connection it accepts, on its own thread; what it finds is
    // told here, on the receiver's.
    auto watch = std::make_shared<CAllowSettingWatch>(m_Settings.Path(), m_Settings.Allow());
    m_pIntake->SetAllowUpdate([this, watch]() -> std::optional<CAllowList> {
        std::vector<std::string> errors;
        std::optional<CAllowList> allow = watch->Changed(errors);
        if (allow) {
            QStringList texts;
            for (const std::string& error : errors)
                texts << QString::fromStdString(error);
            const QString blocks = allow->AllowsEveryone() ? QStringLiteral("every address")
                                   : allow->Text().empty() ? QStringLiteral("no address")
                                                           : QString::fromStdString(allow->Text());
            QMetaObject::invokeMethod(
                this,
                [this, texts, blocks] {
                    qCInfo(lcReceiver).noquote() << "Setting allow changed: now" << blocks;
                    for (const QString& text : texts)
                        qCWarning(lcReceiver).noquote() << "Setting allow:" << text;
                    TellOfAllowErrors(texts);
                },
                Qt::QueuedConnection);
        }
        return allow;
    });
    m_pIntake->SetMaxConnections(intake.maxConnections);
    m_bWatchesSilence = true;
    RefreshSilenceAlert();
    WatchSettingsFile();
    return m_pIntake->StartServer(m_Settings.Port(), intake.bind);
}

// silence_alert counts from the moment it changes, also for the DVRs watched already: read
// with each span and whenever setup.ini changes.
void CReceiver::RefreshSilenceAlert() {
    if (!m_bWatchesSilence)
        return; // following a broker: the DVRs are the listening instance's to watch
    // A file caught between an editor's truncation and its rewrite has no port and would turn
    // the alerts off: such a look changes nothing.
    if (m_Settings.Port() == 0)
        return;
    const int seconds = m_Settings.SilenceAlertSeconds();
    if (seconds == m_pHealth->SilenceAlertSeconds())
        return;
    if (m_pSettingsWatch) // the start's own reading is no change
        qCInfo(lcReceiver).noquote()
            << "Setting silence_alert changed: now"
            << (seconds > 0 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("off"));
    m_pHealth->SetSilenceAlertSeconds(seconds);
}

// A DVR that went quiet sends no span that would read silence_alert again: a change of the
// file does.
void CReceiver::WatchSettingsFile() {
    m_pSettingsWatch = new QFileSystemWatcher(this);
    const QString file = QFile::decodeName(QByteArray::fromStdString(m_Settings.Path()));
    const QString folder = QFileInfo(file).absolutePath();
    // An editor that saves by renaming a new file over the old one ends the old file's watch,
    // and the file may be missing for a moment: the folder is watched until it is back.
    const auto watch = [this, file, folder] {
        if (m_pSettingsWatch->files().contains(file) || m_pSettingsWatch->addPath(file)) {
            if (m_pSettingsWatch->directories().contains(folder))
                m_pSettingsWatch->removePath(folder);
        } else if (!m_pSettingsWatch->directories().contains(folder)) {
            m_pSettingsWatch->addPath(folder);
        }
    };
    const auto changed = [this, watch] {
        watch();
        RefreshSilenceAlert();
    };
    connect(m_pSettingsWatch, &QFileSystemWatcher::fileChanged, this, changed);
    connect(m_pSettingsWatch, &QFileSystemWatcher::directoryChanged, this, changed);
    watch();
}

// Every DVR report also goes to the broker when the settings name one.
void CReceiver::OpenBus() {
    QString why;
    const std::optional<MqttOptions> options = MqttOptionsFromSettings(m_Settings, &why);
    if (!options) {
        qCWarning(lcReceiver) << "Setting mqtt:" << why;
        SetNote(kBrokerNote, why);
        return;
    }
    if (!options->IsOn())
        return;
    m_pForwarder = new CMqttForwarder(*options, this);
    connect(m_pForwarder, &CMqttForwarder::statusChanged, this,
            [this](const QString& note) { SetNote(kBrokerNote, note); });
    connect(m_pHealth, &CDvrHealthMonitor::statusChanged, m_pForwarder, [this](quint32 ipv4) {
        const QHostAddress address(ipv4);
        if (const auto status = m_pHealth->Status(address))
            m_pForwarder->PublishState(address, *status);
    });
    m_pForwarder->Start();
}

// Following: the events of a broker instead of the DVRs' connections.
bool CReceiver::StartFollowing(StartProblems* problems) {
    QString why;
    std::optional<MqttOptions> options = MqttOptionsFromSettings(m_Settings, &why);
    if (!options) {
        qCWarning(lcReceiver) << "Setting mqtt:" << why;
        problems->error = why;
        return false;
    }
    if (!m_strFollowHost.isEmpty()) {
        options->host = m_strFollowHost;
        options->port = m_nFollowPort;
    }
    m_strFollowHost = options->host;
    m_nFollowPort = options->port;
    if (!options->IsOn()) {
        problems->error = tr("No broker to follow: set mqtt=host:port or start "
                             "with --follow host:port.");
        return false;
    }
    m_pFollower = new CMqttFollower(*options, this);
    connect(m_pFollower, &CMqttFollower::statusChanged, this,
            [this](const QString& note) { SetNote(kBrokerNote, note); });
    ConnectReports(m_pFollower);
    return m_pFollower->Start();
}

void CReceiver::Finish() {
    m_pIntake->HandOverRestAndClose();
}

void CReceiver::FinishAtExit() {
    m_bEndingAtExit = true;
    m_pIntake->HandOverRestAndClose();
}

void CReceiver::StopListening() {
    m_pIntake->DeleteSockets();
}

quint16 CReceiver::ListeningPort() const {
    return m_pIntake->ListeningPort();
}

int CReceiver::OpenConnectionCount() const {
    return m_pIntake->OpenConnectionCount();
}

bool CReceiver::WantsDesktopNotifications() const {
    return CNotifyPolicy::WantsDesktop(m_Settings.Notify());
}

NotifyPlan CReceiver::PlanNotifications(std::size_t reports, bool desktopAvailable) {
    return m_NotifyPolicy.Plan(m_Settings.Notify(), desktopAvailable, reports,
                               QDateTime::currentMSecsSinceEpoch());
}

void CReceiver::Acknowledge(const std::vector<quint64>& seqs, qint64 timeMs) {
    bool changed = false;
    for (const quint64 seq : seqs)
        changed = m_OpenAlarms.Acknowledge(seq) || changed;
    if (m_pJournal && !seqs.empty())
        m_pJournal->Acknowledge(std::vector<std::uint64_t>(seqs.begin(), seqs.end()), timeMs);
    if (changed)
        emit openAlarmsChanged();
}

QString CReceiver::EventRef(quint64 seq) const {
    const qint64 run = m_pJournal ? m_pJournal->RunId() : -1;
    return run > 0 ? QString::fromStdString(JournalRef(run, seq)) : QString();
}

void CReceiver::SetDvrName(quint32 peerIPv4, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed == m_DvrNames.value(peerIPv4))
        return;
    if (trimmed.isEmpty())
        m_DvrNames.remove(peerIPv4);
    else
        m_DvrNames.insert(peerIPv4, trimmed);
    if (!m_bDvrNamesLoaded)
        m_NamedBeforeLoad.insert(peerIPv4);
    const QString address = QHostAddress(peerIPv4).toString();
    if (trimmed.isEmpty())
        qCInfo(lcReceiver).noquote() << "DVR" << address << "has no name now";
    else
        qCInfo(lcReceiver).noquote() << "DVR" << address << "is named" << trimmed;
    if (m_pJournal)
        m_pJournal->SetDvrName(peerIPv4, trimmed);
    emit dvrNamesChanged();
}

void CReceiver::OnDvrNamesLoaded(const QHash<quint32, QString>& names) {
    m_bDvrNamesLoaded = true;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (!m_NamedBeforeLoad.contains(it.key()))
            m_DvrNames.insert(it.key(), it.value());
    }
    m_NamedBeforeLoad.clear();
    if (!names.isEmpty())
        emit dvrNamesChanged();
}

void CReceiver::Run(const LaunchTarget& target) {
    if (m_bLaunching)
        m_pLauncher->OnRun(target);
}

void CReceiver::OpenFromPopup(const LaunchTarget& target, std::optional<std::uint32_t> code) {
    if (m_bLaunching)
        m_pLauncher->OnPopupClick(target, code);
}

// Acknowledged in the journal (History): the events of this run, by their numbers.
void CReceiver::OnJournalAcknowledged(const QList<qint64>& ids, qint64 timeMs) {
    const qint64 run = m_pJournal->RunId();
    std::vector<quint64> seqs;
    qint64 earlier = 0; // the journal tells only of records that were open
    bool changed = false;
    for (const qint64 id : ids) {
        if (JournalRunOf(id) == run) {
            seqs.push_back(JournalSeqOf(id));
            changed = m_OpenAlarms.Acknowledge(JournalSeqOf(id)) || changed;
        } else if (JournalRunOf(id) < run) {
            ++earlier;
        }
    }
    if (earlier > 0) {
        m_OpenAlarms.AcknowledgeEarlier(earlier);
        changed = true;
    }
    if (!seqs.empty())
        emit acknowledged(seqs, timeMs);
    if (changed)
        emit openAlarmsChanged();
}

// The journal opened its file and counted what earlier runs left open. The silences are taken
// at the first opening only: at a later one (the file refused writes for a while) the file may
// not yet hold this run's silences, nor the acknowledgements of them.
void CReceiver::OnEarlierOpenCounted(qint64 events, const std::vector<JournalSilence>& silences) {
    m_OpenAlarms.SetEarlier(events);
    if (!m_bEarlierCounted) {
        m_bEarlierCounted = true;
        for (const JournalSilence& silence : silences)
            m_OpenAlarms.AddSilence({silence.peer, silence.lastReportMs, silence.toldMs});
        if (events > 0 || !silences.empty())
            qCInfo(lcReceiver).noquote()
                << QStringLiteral("Earlier runs left %1 events and %2 silent DVRs unacknowledged")
                       .arg(events)
                       .arg(silences.size());
    }
    emit openAlarmsChanged();
}

// A DVR fell silent: a critical alarm, open until the operator acknowledges it.
void CReceiver::OnDvrSilent(const QHostAddress& address, qint64 lastReportMs) {
    const OpenSilence silence{address.toIPv4Address(), lastReportMs, CClock::WallMs()};
    m_OpenAlarms.AddSilence(silence);
    if (m_pJournal)
        m_pJournal->RecordSilence({silence.peer, silence.lastReportMs, silence.toldMs});
    emit dvrSilent(address, lastReportMs);
    emit openAlarmsChanged();
}

void CReceiver::AcknowledgeSilences(qint64 timeMs, const QString& by, const QString& note) {
    const std::vector<OpenSilence> silences = m_OpenAlarms.TakeSilences();
    if (silences.empty())
        return;
    if (m_pJournal) {
        std::vector<JournalSilence> stored;
        for (const OpenSilence& s : silences)
            stored.push_back({s.peer, s.lastReportMs, s.toldMs});
        m_pJournal->AcknowledgeSilences(stored, timeMs, by, note);
    }
    qCInfo(lcReceiver) << "The operator acknowledged" << silences.size() << "silent DVRs";
    emit openAlarmsChanged();
}

CReceiver::AlarmSound CReceiver::SoundOf(Severity severity) {
    std::string repeat = m_Settings.SoundRepeat();
    if (repeat != m_strSoundRepeat) {
        std::vector<std::string> errors;
        m_SoundRepeats = SoundRepeats::Parse(repeat, errors);
        for (const std::string& error : errors)
            qCWarning(lcReceiver) << "Setting sound_repeat:" << error.c_str();
        m_strSoundRepeat = std::move(repeat);
    }
    AlarmSound sound;
    sound.repeatSeconds = m_SoundRepeats.Of(severity);
    switch (severity) {
    case Severity::Critical:
        sound.file = m_Settings.SoundCritical();
        break;
    case Severity::Alarm:
        sound.file = m_Settings.SoundAlarm();
        break;
    case Severity::Info:
        sound.file = m_Settings.SoundInfo();
        break;
    }
    return sound;
}

// An entry of allow that cannot be read is ignored; the note says so until the setting is
// fixed.
void CReceiver::TellOfAllowErrors(const QStringList& errors) {
    if (errors.isEmpty()) {
        if (m_Notes.contains(kAllowNote))
            SetNote(kAllowNote, QString());
        return;
    }
    SetNote(kAllowNote,
            tr("%1 (such an entry lets no address in)").arg(errors.join(QStringLiteral("; "))));
}

void CReceiver::RefreshSeverities() {
    std::string setting = m_Settings.SeverityOverrides();
    if (setting == m_strSeveritySetting)
        return;
    std::vector<std::string> errors;
    m_Severities = CSeverityTable::Parse(setting, errors);
    m_strSeveritySetting = std::move(setting);
    QStringList lines;
    for (const std::string& error : errors) {
        qCWarning(lcReceiver) << "Setting severity:" << error.c_str();
        lines << QString::fromStdString(error);
    }
    SetNote(QStringLiteral("Severity"), lines.isEmpty()
                                            ? QString()
                                            : tr("entries of the severity setting are ignored: %1")
                                                  .arg(lines.join(QStringLiteral("; "))));
    emit severitiesChanged();
}

// autorun_severity, looked at once per span: a value that names no severity stands in a note
// until it is fixed.
void CReceiver::RefreshAutorunSeverity() {
    std::string text = m_Settings.AutorunSeverity();
    if (text == m_strAutorunSeverity)
        return;
    m_strAutorunSeverity = std::move(text);
    QString error;
    AutorunSeverityFromSettings(m_Settings, &error);
    if (!error.isEmpty())
        qCWarning(lcReceiver).noquote() << "Setting" << error;
    if (!error.isEmpty() || m_Notes.contains(kAutorunNote))
        SetNote(kAutorunNote, error);
}

void CReceiver::SetNote(const QString& source, const QString& note) {
    if (note.isEmpty())
        m_Notes.remove(source);
    else
        m_Notes.insert(source, note);
    emit notesChanged();
}
