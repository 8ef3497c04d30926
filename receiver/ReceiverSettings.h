// The settings of setup.ini turned into each subsystem's options, so that the subsystems never
// read the settings file themselves.
#pragma once

#include "app/AppSettings.h"
#include "decode/Severity.h"
#include "forward/MqttOptions.h"
#include "intake/AllowList.h"
#include "journal/Journal.h"
#include "launch/MonitorLauncher.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// The broker of the mqtt settings; host empty when mqtt is empty or missing. None, with *why
// for the operator, when mqtt or mqtt_topic cannot be used.
std::optional<MqttOptions> MqttOptionsFromSettings(const CAppSettings& settings,
                                                   QString* why = nullptr);

// The least severity autorun starts the program for: autorun_severity, info (every event)
// when missing. A value that names no severity counts as info, and *error says so.
Severity AutorunSeverityFromSettings(const CAppSettings& settings, QString* error = nullptr);

// With a severity table (it must outlive the options), autorun covers only the events at or
// above autorun_severity; without one, every event.
CMonitorLauncher::Options LaunchOptionsFromSettings(const CAppSettings& settings,
                                                    const CSeverityTable* severities = nullptr);

CJournal::Options JournalOptionsFromSettings(const CAppSettings& settings);

// Where and from whom the intake takes DVR connections.
struct IntakeSettings {
    CAllowList allow;
    QHostAddress bind = QHostAddress(QHostAddress::AnyIPv4);
    int maxConnections = 0;  // within what the process's descriptors allow
    QStringList allowErrors; // entries of allow that cannot be read (they let no one in)
    QString bindError;       // set: the bind address cannot be used, nothing may listen
};
IntakeSettings IntakeSettingsFromSettings(const CAppSettings& settings);

// The allow setting as it stands now, for a thread other than the receiver's: the intake's
// reader asks at every connection it accepts. It reads setup.ini through settings of its own,
// so that a look is a stat() while the file is unchanged. One thread only.
class CAllowSettingWatch {
public:
    // text: the setting as the list in use was read from.
    CAllowSettingWatch(std::string settingsPath, std::string text);
    // The new list when the setting's text changed since the last call; each entry it ignores
    // adds a text to errors. A file without a port (empty, or caught mid-write) is passed by.
    std::optional<CAllowList> Changed(std::vector<std::string>& errors);

private:
    CAppSettings m_Settings;
    std::string m_strText;
};
