// The name tables and information rules of the five event categories, and
// the small stack-held text that the decoders build their texts in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace event_tables {

// A short text kept inside the object, so building a decoded text never
// touches the heap. The longest text the decoders make is
// "-2147483648, -2147483648 CH" (27 characters); appends beyond the capacity
// are cut off rather than written past the end.
class ShortText {
public:
    static constexpr std::size_t kCapacity = 40;

    ShortText() = default;
    explicit ShortText(std::string_view text) { Append(text); }

    ShortText& Append(std::string_view text);
    // Signed decimal, as "%d" writes it.
    ShortText& AppendDecimal(std::int32_t number);
    // Unsigned decimal padded with leading zeros to at least `width` digits.
    ShortText& AppendPadded(std::uint32_t number, int width);
    // Eight upper-case hexadecimal digits, as "%08X" writes them.
    ShortText& AppendHex8(std::uint32_t number);

    std::string_view View() const { return {m_Chars.data(), m_nLength}; }
    bool Empty() const { return m_nLength == 0; }

private:
    std::array<char, kCapacity> m_Chars{};
    std::size_t m_nLength = 0;
};

// Name tables, indexed by the event index (bits 0..7 of the event code).
// An empty entry means the event has no name.
inline constexpr std::array<std::string_view, 35> kSystemEventNames{
    "",
    "Power On",
    "Power Off",
    "Setup In",
    "Setup Out",
    "Playback Start",
    "Playback End",
    "Copy Start",
    "HDD Format Log",
    "HDD Format REC",
    "PTZ Control",
    "UPS Low Battery",
    "Time Change",
    "System Upgrade",
    "Schedule Backup Start",
    "Schedule Backup Stop",
    "Network Copy Start",
    "Network Copy Stop",
    "NTP Server",
    "NTP Client",
    "Copy End",
    "Recording Setup Change",
    "Schedule Setup Change",
    "System Setup Change",
    "Storage Setup Change",
    "NTP Setup Change",
    "Advanced Setup Change",
    "PTZ Setup Change",
    "Network Setup Change",
    "Status Setup Change",
    "System Check Confirm",
    "Set Camera TV",
    "Log in",
    "Log out",
    "DVR Callback",
};

inline constexpr std::array<std::string_view, 9> kActionEventNames{
    "",         "Buzzer On", "Buzzer Off",     "Calling",      "E-Mail",
    "Spot Out", "Relay Out", "HDD Sync Start", "HDD Sync End",
};

// Unlike the other categories, index 0 has a name here.
inline constexpr std::array<std::string_view, 9> kRecordingEventNames{
    "REC Off",   "Continuous Event", "Motion Event",        "Sensor Event", "Sound Event",
    "REC Start", "REC Stop",         "REC Schedule Change", "PCD Time",
};

inline constexpr std::array<std::string_view, 19> kStatusEventNames{
    "",
    "Copy Failed",
    "Network Link Failed",
    "Signal Loss",
    "HDD Full",
    "Fan Failed",
    "Hardware Failed",
    "Storage Fail",
    "Codec Failed",
    "Codec Repair",
    "Signal Act",
    "Video Connect",
    "Video Disconnect",
    "Video Covert",
    "HDD Hotswap Add",
    "HDD Hotswap Remove",
    "Storage Warning",
    "Signal Unstable",
    "Signal Stable",
};

// Index 8 is empty and indices 15 and 17 carry the same text, as DVRs send them.
inline constexpr std::array<std::string_view, 22> kNetworkEventNames{
    "",
    "Network Login",
    "Network Logout",
    "Network Download",
    "Network Live",
    "Network Playback",
    "Network PTZ Control",
    "Network Setup Change",
    "",
    "Network Login Failed",
    "Network Logout Failed",
    "Network Download Failed",
    "Network PTZ Control Failed",
    "Network Setup Change Failed",
    "Network System Failed",
    "Network Not define",
    "Network Relay Control",
    "Network Not define",
    "Network Two Way Audio Start",
    "Network Two Way Audio End",
    "Network Relay Control Start",
    "Network Relay Control End",
};

// The name at the code's event index; an index beyond the table has no name
// (the empty text) and reads nothing outside it.
std::string_view EventName(std::span<const std::string_view> table, std::uint32_t code);

// Information texts, chosen by the exact 32-bit event code; an unlisted code
// gives the empty text. Parameters are already in host order.
ShortText SystemEventInformation(std::uint32_t code, std::uint32_t param1);
ShortText ActionEventInformation(std::uint32_t code, std::uint32_t param1, std::uint32_t param2);
ShortText RecordingEventInformation(std::uint32_t code, std::uint32_t param1);
ShortText StatusEventInformation(std::uint32_t code, std::uint32_t param1);
ShortText NetworkEventInformation(std::uint32_t code);

} // namespace event_tables
