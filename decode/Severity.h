// How urgent an event is: critical (the site is losing sight or recordings: storage, video,
// signal, fan or power failures), alarm (something to look at: motion, sensors, failed logins)
// or info (the rest). A built-in table by event code, which setup.ini may override per code
// (severity=0x07030002:critical, 0x01010001:info).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class Severity : std::uint8_t { Info = 0, Alarm = 1, Critical = 2 };

// "info", "alarm", "critical".
std::string_view SeverityName(Severity severity);
// The name as written in a setting (any case); none for another word.
std::optional<Severity> ParseSeverityName(std::string_view name);

// The built-in severity of an event code: by its category (bits 16..23) and event index
// (bits 0..7); the kind byte (bits 24..31) does not change it.
Severity BuiltInSeverity(std::uint32_t code);

// The built-in table with the overrides of a severity setting.
class CSeverityTable {
public:
    CSeverityTable() = default;
    // Reads "code:severity" entries separated by commas (codes decimal or 0x hexadecimal).
    // An entry that cannot be read is left out and described in errors.
    static CSeverityTable Parse(std::string_view setting, std::vector<std::string>& errors);

    Severity Of(std::uint32_t code) const {
        const auto found = m_Overrides.find(code);
        return found != m_Overrides.end() ? found->second : BuiltInSeverity(code);
    }

private:
    std::unordered_map<std::uint32_t, Severity> m_Overrides;
};
