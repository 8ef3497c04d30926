// The program's settings, typed. This is the one place that spells the keys of
// setup.ini; everything else asks this class. It reads through a CIniFile, so a
// value written by the setup dialog (or by hand) takes effect at its next use.
// Plain C++: no Qt.
#pragma once

#include "app/IniFile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace SettingsKey {
// The first five keys, and the values that turn things off or on.
inline constexpr std::string_view kProgramPath = "program_path";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kAutoRun = "autorun";
inline constexpr std::string_view kOnceRun = "oncerun";
inline constexpr std::string_view kAutorunSeverity = "autorun_severity";
// The journal.
inline constexpr std::string_view kJournal = "journal";
inline constexpr std::string_view kJournalDays = "journal_days";
inline constexpr std::string_view kListRows = "list_rows";
// Launch bound, DVR health, who may send, descriptors.
inline constexpr std::string_view kLaunchInterval = "launch_interval";
inline constexpr std::string_view kSilenceAlert = "silence_alert";
inline constexpr std::string_view kAllow = "allow";
inline constexpr std::string_view kBind = "bind";
inline constexpr std::string_view kMaxConnections = "max_connections";
// Desktop.
inline constexpr std::string_view kNotify = "notify";
inline constexpr std::string_view kSound = "sound";
// The sound of one severity (the sound setting when empty), and how often sounds repeat.
inline constexpr std::string_view kSoundCritical = "sound_critical";
inline constexpr std::string_view kSoundAlarm = "sound_alarm";
inline constexpr std::string_view kSoundInfo = "sound_info";
inline constexpr std::string_view kSoundRepeat = "sound_repeat";
inline constexpr std::string_view kSeverity = "severity";
// Broker.
inline constexpr std::string_view kMqtt = "mqtt";
inline constexpr std::string_view kMqttTopic = "mqtt_topic";
inline constexpr std::string_view kMqttId = "mqtt_id";
inline constexpr std::string_view kMqttUser = "mqtt_user";
// The path of a file holding the password, never the password itself.
inline constexpr std::string_view kMqttPasswordFile = "mqtt_password_file";
inline constexpr std::string_view kMqttCaFile = "mqtt_cafile";
// The path of an owner-only file holding the key that signs and checks bus messages.
inline constexpr std::string_view kBusKeyFile = "bus_key_file";
inline constexpr std::string_view kSource = "source";
} // namespace SettingsKey

enum class NotifyMode { Popup, Desktop, Both };

class CAppSettings {
public:
    static constexpr int kDefaultJournalDays = 90;
    static constexpr std::uint64_t kDefaultListRows = 5'000'000;
    static constexpr int kDefaultLaunchIntervalSeconds = 10;
    static constexpr int kDefaultMaxConnections = 4000;

    // Settings kept in the file at iniPath (UTF-8).
    explicit CAppSettings(std::string iniPath);
    CAppSettings(const CAppSettings&) = delete;
    CAppSettings& operator=(const CAppSettings&) = delete;

    const std::string& Path() const { return m_Ini.GetPath(); }

    // The key's text as it stands in the file (empty when missing).
    std::string Text(std::string_view key) const;
    // Writes one key. False, with the file unchanged, when it cannot be written;
    // *why (when given) then says why in words for the operator.
    bool SetText(std::string_view key, std::string_view value, std::string* why = nullptr);

    std::string ProgramPath() const { return Text(SettingsKey::kProgramPath); }
    // 1..65535, or 0 when missing or not a valid port.
    std::uint16_t Port() const;
    // The recording time handed to the monitoring program, as written.
    std::string TimeoutText() const { return Text(SettingsKey::kTimeout); }
    // Everything but "0" is on, a missing key included.
    bool AutoRun() const { return Text(SettingsKey::kAutoRun) != "0"; }
    // The least severity autorun starts the program for, as written ("info", "alarm" or
    // "critical"; empty: every event).
    std::string AutorunSeverity() const { return Text(SettingsKey::kAutorunSeverity); }
    // Only "1" asks for the setup prompt.
    bool OnceRun() const { return Text(SettingsKey::kOnceRun) == "1"; }

    bool JournalOn() const { return Text(SettingsKey::kJournal) != "0"; }
    int JournalDays() const;
    std::uint64_t ListRows() const;
    int LaunchIntervalSeconds() const;
    int SilenceAlertSeconds() const; // 0 = off
    std::string Allow() const { return Text(SettingsKey::kAllow); }
    std::string Bind() const { return Text(SettingsKey::kBind); }
    int MaxConnections() const;
    NotifyMode Notify() const;
    std::string Sound() const { return Text(SettingsKey::kSound); }
    // The sound of critical, alarm and info events: their own setting, else sound.
    std::string SoundCritical() const { return TextOr(SettingsKey::kSoundCritical, Sound()); }
    std::string SoundAlarm() const { return TextOr(SettingsKey::kSoundAlarm, Sound()); }
    std::string SoundInfo() const { return TextOr(SettingsKey::kSoundInfo, Sound()); }
    // Seconds between repeats while events are open, as written (see SoundRepeats).
    std::string SoundRepeat() const { return Text(SettingsKey::kSoundRepeat); }
    // "code:severity" entries over the built-in table (empty: the table as it is).
    std::string SeverityOverrides() const { return Text(SettingsKey::kSeverity); }
    std::string Mqtt() const { return Text(SettingsKey::kMqtt); }
    std::string MqttTopic() const;                                    // "kalvaro" when missing
    std::string MqttId() const { return Text(SettingsKey::kMqttId); } // empty: the host name
    std::string MqttUser() const { return Text(SettingsKey::kMqttUser); }
    std::string MqttPasswordFile() const { return Text(SettingsKey::kMqttPasswordFile); }
    std::string MqttCaFile() const { return Text(SettingsKey::kMqttCaFile); }
    std::string BusKeyFile() const { return Text(SettingsKey::kBusKeyFile); }
    bool FollowsBroker() const { return Text(SettingsKey::kSource) == "mqtt"; }

private:
    std::string TextOr(std::string_view key, std::string fallback) const {
        std::string text = Text(key);
        return text.empty() ? fallback : text;
    }
    // A whole non-negative decimal number, or fallback for anything else.
    std::uint64_t Unsigned(std::string_view key, std::uint64_t fallback) const;

    CIniFile m_Ini;
};

// The folder's settings file: dir + "/setup.ini" (dir in UTF-8).
std::string SettingsPathIn(const std::string& dir);
