#include "decode/EventTables.h"

#include <algorithm>
#include <charconv>

namespace event_tables {

ShortText& ShortText::Append(std::string_view text) {
    const std::size_t count = std::min(text.size(), kCapacity - m_nLength);
    std::copy_n(text.data(), count, m_Chars.data() + m_nLength);
    m_nLength += count;
    return *this;
}

ShortText& ShortText::AppendDecimal(std::int32_t number) {
    char digits[16];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    return Append({digits, result.ptr});
}

ShortText& ShortText::AppendPadded(std::uint32_t number, int width) {
    char digits[16];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
    for (auto length = result.ptr - digits; length < width; ++length) {
        Append("0");
    }
    return Append({digits, result.ptr});
}

ShortText& ShortText::AppendHex8(std::uint32_t number) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = kHexDigits[number & 0xF];
        number >>= 4;
    }
    return Append({digits, sizeof digits});
}

std::string_view EventName(std::span<const std::string_view> table, std::uint32_t code) {
    const std::size_t index = code & 0xFF;
    return index < table.size() ? table[index] : std::string_view{};
}

namespace {

// Numbers are shown as signed 32-bit values; "plus one" wraps in unsigned
// arithmetic first, so 0xFFFFFFFF + 1 shows as 0 without signed overflow.
std::int32_t AsSigned(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
std::int32_t PlusOne(std::uint32_t value) {
    return AsSigned(value + 1u);
}

// "[Local] %s" with the user role: 0 Administrator, 1 User, anything else
// nothing (the trailing blank stays).
ShortText UserRoleText(std::uint32_t role) {
    ShortText text("[Local] ");
    if (role == 0) {
        text.Append("Administrator");
    } else if (role == 1) {
        text.Append("User");
    }
    return text;
}

} // namespace

ShortText SystemEventInformation(std::uint32_t code, std::uint32_t param1) {
    // Recording Setup Change (21) to Log out (33), all with kind byte 1.
    if (code >= 0x01010015 && code <= 0x01010021) {
        return UserRoleText(param1);
    }
    switch (code) {
    case 0x01010001: // Power On
    case 0x01010002: // Power Off
    case 0x01010003: // Setup In
    case 0x01010004: // Setup Out
    case 0x02010005: // Playback Start
    case 0x02010006: // Playback End
    case 0x01010008: // HDD Format Log
    case 0x01010009: // HDD Format REC
    case 0x0101000b: // UPS Low Battery
    case 0x07010022: // DVR Callback
        return UserRoleText(param1);
    case 0x03010007: // Copy Start
    case 0x0401000a: // PTZ Control
    case 0x0d01000c: // Time Change
    case 0x03010014: // Copy End
        return ShortText("Local");
    default:
        return {};
    }
}

ShortText ActionEventInformation(std::uint32_t code, std::uint32_t param1, std::uint32_t param2) {
    switch (code) {
    case 0x05020001: // Buzzer On
    case 0x05020003: // Calling
    case 0x05020004: // E-Mail
    case 0x05020005: // Spot Out
    case 0x05020006: // Relay Out
        // "%d, %d CH": param1 as it is, then the channel counted from 1.
        return ShortText()
            .AppendDecimal(AsSigned(param1))
            .Append(", ")
            .AppendDecimal(PlusOne(param2))
            .Append(" CH");
    default:
        return {};
    }
}

ShortText RecordingEventInformation(std::uint32_t code, std::uint32_t param1) {
    switch (code) {
    case 0x07030000: // REC Off
    case 0x07030001: // Continuous Event
    case 0x07030002: // Motion Event
    case 0x07030003: // Sensor Event
    case 0x07030004: // Sound Event
    case 0x07030008: // PCD Time
        // "%d CH": the channel counted from 1.
        return ShortText().AppendDecimal(PlusOne(param1)).Append(" CH");
    default:
        return {};
    }
}

ShortText StatusEventInformation(std::uint32_t code, std::uint32_t param1) {
    switch (code) {
    case 0x03040001: // Copy Failed
        return ShortText("[Local]");
    case 0x07040004: // HDD Full
    case 0x0704000b: // Video Connect
    case 0x0704000d: // Video Covert
    case 0x0704000e: // HDD Hotswap Add
    case 0x07040014: // index 20, beyond the name table
    case 0x07040015: // index 21, beyond the name table
        // "CH %d": the channel counted from 1.
        return ShortText("CH ").AppendDecimal(PlusOne(param1));
    case 0x0e040007: // Storage Fail
    case 0x0e040009: // Codec Repair
    case 0x0e04000a: // Signal Act
        // "Code: 0x%08X"
        return ShortText("Code: 0x").AppendHex8(param1);
    case 0x0f040008: // Codec Failed
        return ShortText("Storage Warning");
    default:
        return {};
    }
}

ShortText NetworkEventInformation(std::uint32_t code) {
    switch (code) {
    case 0x08050001: // Network Login
    case 0x08050002: // Network Logout
    case 0x08050009: // Network Login Failed
    case 0x0805000a: // Network Logout Failed
    case 0x09050003: // Network Download
    case 0x0905000b: // Network Download Failed
    case 0x0a05000c: // Network PTZ Control Failed
    case 0x0a05000d: // Network Setup Change Failed
    case 0x0b050004: // Network Live
    case 0x0b050005: // Network Playback
    case 0x0b050007: // Network Setup Change
    case 0x0b050008: // index 8, no name
    case 0x0b050012: // Network Two Way Audio Start
    case 0x0b050013: // Network Two Way Audio End
    case 0x0b050014: // Network Relay Control Start
    case 0x0b050015: // Network Relay Control End
    case 0x0c050006: // Network PTZ Control
    case 0x14050010: // Network Relay Control
        return ShortText("[Network]");
    default:
        return {};
    }
}

} // namespace event_tables
