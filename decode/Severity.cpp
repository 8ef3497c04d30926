#include "decode/Severity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

namespace {

constexpr Severity I = Severity::Info;
constexpr Severity A = Severity::Alarm;
constexpr Severity C = Severity::Critical;

// By event index, in the order of the name tables of decode/EventTables.h.
constexpr std::array<Severity, 35> kSystem{I, I, C, I, I, I, I, I, I, I, I, C, I, I, I, I, I, I,
                                           // 18 NTP Server .. 34 DVR Callback
                                           I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I, I};
// Buzzer On .. HDD Sync End: the DVR's own outputs.
constexpr std::array<Severity, 9> kAction{I, I, I, I, I, I, I, I, I};
// REC Off, Continuous, Motion, Sensor, Sound, REC Start, REC Stop, Schedule Change, PCD Time.
constexpr std::array<Severity, 9> kRecording{I, I, A, A, A, I, I, I, I};
// -, Copy Failed, Network Link Failed, Signal Loss, HDD Full, Fan Failed, Hardware Failed,
// Storage Fail, Codec Failed, Codec Repair, Signal Act, Video Connect, Video Disconnect,
// Video Covert, HDD Hotswap Add, HDD Hotswap Remove, Storage Warning, Signal Unstable,
// Signal Stable.
constexpr std::array<Severity, 19> kStatus{I, A, A, C, C, C, C, C, A, I, I, I, C, A, I, A, A, A, I};
// -, Login, Logout, Download, Live, Playback, PTZ, Setup Change, -, Login Failed, Logout
// Failed, ...: a failed login is someone trying the DVR's passwords.
constexpr std::array<Severity, 22> kNetwork{I, I, I, I, I, I, I, I, I, A, I,
                                            I, I, I, I, I, I, I, I, I, I, I};

template <std::size_t N> Severity At(const std::array<Severity, N>& table, std::uint32_t index) {
    return index < N ? table[index] : Severity::Info;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> ParseCode(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return code;
}

} // namespace

std::string_view SeverityName(Severity severity) {
    switch (severity) {
    case Severity::Critical:
        return "critical";
    case Severity::Alarm:
        return "alarm";
    case Severity::Info:
        break;
    }
    return "info";
}

std::optional<Severity> ParseSeverityName(std::string_view name) {
    std::string lower(Trimmed(name));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Severity s : {Severity::Info, Severity::Alarm, Severity::Critical}) {
        if (lower == SeverityName(s))
            return s;
    }
    return std::nullopt;
}

Severity BuiltInSeverity(std::uint32_t code) {
    const std::uint32_t index = code & 0xFF;
    switch ((code >> 16) & 0xFF) {
    case 1:
        return At(kSystem, index);
    case 2:
        return At(kAction, index);
    case 3:
        return At(kRecording, index);
    case 4:
        return At(kStatus, index);
    case 5:
        return At(kNetwork, index);
    default:
        return Severity::Info;
    }
}

CSeverityTable CSeverityTable::Parse(std::string_view setting, std::vector<std::string>& errors) {
    CSeverityTable table;
    while (!setting.empty()) {
        const std::size_t comma = setting.find(',');
        const std::string_view entry = Trimmed(setting.substr(0, comma));
        setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
        if (entry.empty())
            continue;
        const std::size_t colon = entry.find(':');
        const auto code = colon == std::string_view::npos
                              ? std::nullopt
                              : ParseCode(Trimmed(entry.substr(0, colon)));
        const auto severity = colon == std::string_view::npos
                                  ? std::nullopt
                                  : ParseSeverityName(entry.substr(colon + 1));
        if (!code || !severity) {
            std::string error = "\"";
            error.append(entry).append("\" is not code:severity (critical, alarm or info)");
            errors.push_back(std::move(error));
            continue;
        }
        table.m_Overrides[*code] = *severity;
    }
    return table;
}
