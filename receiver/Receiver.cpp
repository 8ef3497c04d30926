#include "receiver/Receiver.h"

#include "forward/MqttFollower.h"
#include "forward/MqttForwarder.h"
#include "intake/DvrHealthMonitor.h"
#include "intake/ReportIntake.h"
#include "journal/Journal.h"
#include "journal/JournalRecord.h"
#include "launch/MonitorLauncher.h"
#include "receiver/ReceiverLog.h"
#include "receiver/ReceiverSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace {

const QString kJournalNote = QStringLiteral("Journal");
const QString kBrokerNote = QStringLiteral("Broker");
const QString kAllowNote = QStringLiteral("Allow");

} // namespace

CReceiver::CReceiver(std::string settingsPath, QObject* parent)
    : QObject(parent), m_Settings(std::move(settingsPath)) {
    m_pIntake = new CReportIntake(this);
    m_pHealth = new CDvrHealthMonitor(this);
    m_pLauncher =
        new CMonitorLauncher([this] { return LaunchOptionsFromSettings(m_Settings); }, this);
    OpenJournal();
    ConnectIntake();
}

CReceiver::~CReceiver() {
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
    connect(m_pJournal, &CJournal::statusChanged, this,
            [this](const QString& note) { SetNote(kJournalNote, note); });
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
    connect(m_pHealth, &CDvrHealthMonitor::wentSilent, this, &CReceiver::dvrSilent);
    connect(m_pLauncher, &CMonitorLauncher::launchHeldBack, this,
            [this](quint32 peer) { emit launchHeldBack(peer); });
}

// The road of a span: the views first (the list's row gives the popup its text), then the
// launcher decides, then the journal, the health and the bus take note.
void CReceiver::OnReports(ReportSpan reports) {
    // Every subsystem reads settings; setup.ini is looked at once for all of them.
    const CIniFile::ReadScope settingsOnce;
    emit reportsArrived(reports);
    m_pLauncher->OnReportsArrived(reports);
    if (m_pJournal)
        m_pJournal->Append(reports);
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
    m_pHealth->SetSilenceAlertSeconds(m_Settings.SilenceAlertSeconds());
    return m_pIntake->StartServer(m_Settings.Port(), intake.bind);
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
    if (m_pJournal && !seqs.empty())
        m_pJournal->Acknowledge(std::vector<std::uint64_t>(seqs.begin(), seqs.end()), timeMs);
}

void CReceiver::Run(const LaunchTarget& target) {
    m_pLauncher->OnRun(target);
}

void CReceiver::OpenFromPopup(const LaunchTarget& target) {
    m_pLauncher->OnPopupClick(target);
}

// Acknowledged in the journal (History): the events of this run, by their numbers.
void CReceiver::OnJournalAcknowledged(const QList<qint64>& ids, qint64 timeMs) {
    const qint64 run = m_pJournal->RunId();
    std::vector<quint64> seqs;
    for (const qint64 id : ids) {
        if (JournalRunOf(id) == run)
            seqs.push_back(JournalSeqOf(id));
    }
    if (!seqs.empty())
        emit acknowledged(seqs, timeMs);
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

void CReceiver::SetNote(const QString& source, const QString& note) {
    if (note.isEmpty())
        m_Notes.remove(source);
    else
        m_Notes.insert(source, note);
    emit notesChanged();
}
