/*
 * Turns the texts of setup.ini into option structs, one function per subsystem. Values that cannot
 * be used are handled in two ways: the broker settings yield no options at all, while the others
 * keep a default or report the error beside the result. CAllowSettingWatch holds the last allow
 * text it saw, so that a list is parsed again only when that text differs.
 */
#include "receiver/ReceiverSettings.h"

#include "app/AppLog.h"
#include "forward/MqttMessage.h"
#include "intake/FdBudget.h"

std::optional<MqttOptions> MqttOptionsFromSettings(const CAppSettings& settings, QString* why) {
    MqttOptions options;
    const std::string address = settings.Mqtt();
    if (!address.empty()) {
        const auto broker = ParseBrokerAddress(address);
        if (!broker) {
            if (why)
                *why = QStringLiteral("The setting mqtt=%1 is not host:port.")
                           .arg(QString::fromStdString(address));
            return std::nullopt;
        }
        options.host = QString::fromStdString(broker->host);
        options.port = broker->port;
    }
    // Checked even when mqtt is empty, so an unusable topic yields no options although no broker
    // is named.
    const auto topic = TopicBase(settings.MqttTopic());
    if (!topic) {
        if (why)
            *why = QStringLiteral("The setting mqtt_topic=%1 is empty or holds + or #.")
                       .arg(QString::fromStdString(settings.MqttTopic()));
        return std::nullopt;
    }
    options.topic = QString::fromStdString(*topic);
    options.id = QString::fromStdString(settings.MqttId());
    options.user = QString::fromStdString(settings.MqttUser());
    options.passwordFile = QString::fromStdString(settings.MqttPasswordFile());
    options.caFile = QString::fromStdString(settings.MqttCaFile());
    options.busKeyFile = QString::fromStdString(settings.BusKeyFile());
    return options;
}

Severity AutorunSeverityFromSettings(const CAppSettings& settings, QString* error) {
    const std::string text = settings.AutorunSeverity();
    if (text.empty())
        return Severity::Info;
    if (const auto severity = ParseSeverityName(text))
        return *severity;
    if (error)
        *error = QStringLiteral("autorun_severity=%1 is not info, alarm or critical: every event "
                                "starts the program")
                     .arg(QString::fromStdString(text));
    return Severity::Info;
}

CMonitorLauncher::Options LaunchOptionsFromSettings(const CAppSettings& settings,
                                                    const CSeverityTable* severities) {
    CMonitorLauncher::Options options;
    options.autoRun = settings.AutoRun();
    options.programPath = settings.ProgramPath();
    options.timeoutText = settings.TimeoutText();
    options.launchIntervalSeconds = settings.LaunchIntervalSeconds();
    const Severity least = AutorunSeverityFromSettings(settings);
    // At info every event qualifies, so no filter is set. The lambda keeps the table's pointer but
    // a copy of the threshold: changes made in the table count at once, a new autorun_severity
    // needs new options. With alarm as threshold, a critical code passes and an info code does
    // not.
    if (severities && least != Severity::Info)
        options.autorunsFor = [severities, least](std::uint32_t code) {
            return severities->Of(code) >= least;
        };
    return options;
}

CJournal::Options JournalOptionsFromSettings(const CAppSettings& settings) {
    CJournal::Options options;
    options.keepDays = settings.JournalDays();
    // journal_memory: events kept in memory while the file refuses them, before the oldest go.
    bool ok = false;
    const qulonglong memory =
        QString::fromStdString(settings.Text("journal_memory")).trimmed().toULongLong(&ok);
    // Empty text, words, negative numbers and 0 all leave the default of maxBacklog; " 5000 " is
    // trimmed and gives 5000.
    if (ok && memory > 0)
        options.maxBacklog = static_cast<std::size_t>(memory);
    return options;
}

IntakeSettings IntakeSettingsFromSettings(const CAppSettings& settings) {
    IntakeSettings intake;
    std::vector<std::string> errors;
    intake.allow = CAllowList::Parse(settings.Allow(), errors);
    for (const std::string& error : errors) {
        qCWarning(lcApp) << "Setting allow:" << error.c_str();
        intake.allowErrors << QString::fromStdString(error);
    }
    const BindSetting bind = ParseBindSetting(settings.Bind());
    // On an error intake.bind still holds its default, any IPv4 address, so the caller must look
    // at bindError before it listens.
    if (!bind.error.empty()) {
        qCWarning(lcApp) << "Setting bind:" << bind.error.c_str();
        intake.bindError = QString::fromStdString(bind.error);
    } else if (!bind.anyAddress) {
        intake.bind = QHostAddress(bind.address);
    }
    // The limit is raised first, as its result goes into the budget; maxConnections can therefore
    // differ from the setting.
    const FdBudget budget = ComputeFdBudget(RaiseOpenFilesLimit(),
                                            static_cast<std::uint64_t>(settings.MaxConnections()));
    intake.maxConnections = static_cast<int>(budget.maxConnections);
    return intake;
}

CAllowSettingWatch::CAllowSettingWatch(std::string settingsPath, std::string text)
    : m_Settings(std::move(settingsPath)), m_strText(std::move(text)) {}

std::optional<CAllowList> CAllowSettingWatch::Changed(std::vector<std::string>& errors) {
    // Holds one view of the file for the whole call, so the port check and the allow text belong
    // together.
    const CIniFile::ReadScope oneLook;
    // A file caught between an editor's truncation and its rewrite reads as empty, which would
    // let every address in: a look that finds no port (nothing runs without one) changes
    // nothing.
    if (m_Settings.Port() == 0)
        return std::nullopt;
    std::string text = m_Settings.Allow();
    if (text == m_strText)
        return std::nullopt;
    // Remembered before parsing, whatever errors follow: a text with a bad entry is reported once,
    // and the next call with the same text returns nothing.
    m_strText = std::move(text);
    return CAllowList::Parse(m_strText, errors);
}
