/*
 * Turns the text of setup.ini keys into typed values with defaults and bounds. Each getter reads
 * its key anew through the CIniFile, so no parsed value is kept here. Numbers go through Unsigned,
 * which falls back on malformed text; the getters then decide what zero means and cap the value
 * before it is narrowed to int.
 */
#include "app/AppSettings.h"

#include "intake/PortText.h"

#include <charconv>
#include <limits>

CAppSettings::CAppSettings(std::string iniPath) {
    m_Ini.SetPath(std::move(iniPath));
}

std::string CAppSettings::Text(std::string_view key) const {
    return m_Ini.ReadValue(kAppSetupSection, key);
}

bool CAppSettings::SetText(std::string_view key, std::string_view value, std::string* why) {
    if (m_Ini.WriteValue(kAppSetupSection, key, value))
        return true;
    if (why)
        *why = m_Ini.LastError();
    return false;
}

std::uint16_t CAppSettings::Port() const {
    return PortFromText(Text(SettingsKey::kPort));
}

std::uint64_t CAppSettings::Unsigned(std::string_view key, std::uint64_t fallback) const {
    const std::string text = Text(key);
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    // The whole text has to be one number: "12x", "-5" and a value too large for 64 bits all give
    // the fallback.
    if (text.empty() || ec != std::errc() || p != end)
        return fallback;
    return value;
}

int CAppSettings::JournalDays() const {
    const std::uint64_t days = Unsigned(SettingsKey::kJournalDays, kDefaultJournalDays);
    // Zero means the default of 90 days, and 250000 is held to 100000.
    return days == 0 ? kDefaultJournalDays
                     : static_cast<int>(std::min<std::uint64_t>(days, 100000));
}

std::uint64_t CAppSettings::ListRows() const {
    const std::uint64_t rows = Unsigned(SettingsKey::kListRows, kDefaultListRows);
    return rows == 0 ? kDefaultListRows : rows;
}

int CAppSettings::LaunchIntervalSeconds() const {
    // Zero is kept here, unlike in JournalDays; larger values stop at 86400.
    return static_cast<int>(std::min<std::uint64_t>(
        Unsigned(SettingsKey::kLaunchInterval, kDefaultLaunchIntervalSeconds), 86400));
}

int CAppSettings::SilenceAlertSeconds() const {
    return static_cast<int>(std::min<std::uint64_t>(Unsigned(SettingsKey::kSilenceAlert, 0),
                                                    std::numeric_limits<int>::max()));
}

int CAppSettings::MaxConnections() const {
    const std::uint64_t n = Unsigned(SettingsKey::kMaxConnections, kDefaultMaxConnections);
    return n == 0 ? kDefaultMaxConnections
                  : static_cast<int>(std::min<std::uint64_t>(n, 1'000'000));
}

NotifyMode CAppSettings::Notify() const {
    const std::string text = Text(SettingsKey::kNotify);
    if (text == "desktop")
        return NotifyMode::Desktop;
    if (text == "both")
        return NotifyMode::Both;
    // A missing key or any other spelling, "Desktop" included, ends here.
    return NotifyMode::Popup;
}

std::string CAppSettings::MqttTopic() const {
    std::string topic = Text(SettingsKey::kMqttTopic);
    return topic.empty() ? std::string("kalvaro") : topic;
}

std::string SettingsPathIn(const std::string& dir) {
    if (dir.empty())
        return std::string(kSettingsFileName);
    // A separator already at the end is not doubled: "data/" gives "data/setup.ini".
    if (dir.back() == '/' || dir.back() == '\\')
        return dir + std::string(kSettingsFileName);
    return dir + '/' + std::string(kSettingsFileName);
}
