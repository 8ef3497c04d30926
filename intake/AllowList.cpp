/*
 * Reads the allow and bind settings into addresses in host order and tests peers against them.
 * Parse cuts the text at commas, trims each entry and keeps it as a network and mask pair, so that
 * Allows needs one AND and one comparison per block. ParseIpv4 is the strict reader behind both
 * settings, and a bad allow entry becomes an error text instead of stopping the parse.
 */
#include "intake/AllowList.h"

#include <charconv>

namespace {

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
    // Three digits at most keep the value below 1000, so the conversion cannot overflow; signs,
    // blanks and an empty text fail the digit test.
    if (!AllDigits(text) || text.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > max)
        return std::nullopt;
    return value;
}

// Why an entry that is not a block cannot be read, for the operator.
std::string Reason(std::string_view entry) {
    if (entry.find(':') != std::string_view::npos)
        return "IPv6 is not supported";
    // Splits at the first slash as Parse does, so once the address reads well only the prefix can
    // be at fault.
    const std::size_t slash = entry.find('/');
    const std::string_view address = entry.substr(0, slash);
    if (!ParseIpv4(address))
        return "not an IPv4 address";
    return "the prefix length must be 0 to 32";
}

} // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // A dot must follow each of the first three octets and not the fourth: 1.2.3 fails at its
        // third octet, 1.2.3.4.5 at its fourth.
        if ((i < 3) != (dot != std::string_view::npos))
            return std::nullopt;
        const std::string_view octet = text.substr(0, dot);
        if (octet.size() > 1 && octet[0] == '0')
            return std::nullopt;
        const auto value = ParseNumber(octet, 255);
        if (!value)
            return std::nullopt;
        address = (address << 8) | *value;
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return address;
}

std::string Ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

CAllowList CAllowList::Parse(std::string_view text, std::vector<std::string>& errors) {
    CAllowList list;
    bool anyEntry = false;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = Trim(text.substr(0, comma));
        if (!entry.empty()) {
            anyEntry = true;
            const std::size_t slash = entry.find('/');
            // Without a slash, substr takes the whole entry and the prefix stays 32, a single
            // host.
            const auto address = ParseIpv4(entry.substr(0, slash));
            std::optional<unsigned> prefix = 32;
            if (slash != std::string_view::npos)
                prefix = ParseNumber(entry.substr(slash + 1), 32);
            if (address && prefix) {
                const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
                list.m_Blocks.push_back({*address & mask, mask});
            } else {
                errors.push_back("allow entry \"" + std::string(entry) +
                                 "\" ignored: " + Reason(entry));
            }
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // Entries were written, so only what they name is let in, even when that is nothing.
    list.m_bEveryone = !anyEntry;
    return list;
}

bool CAllowList::Allows(std::uint32_t ipv4HostOrder) const {
    if (m_bEveryone)
        return true;
    // No blocks here means the setting had only unreadable entries, and nobody matches.
    for (const Block& block : m_Blocks)
        if ((ipv4HostOrder & block.mask) == block.network)
            return true;
    return false;
}

std::string CAllowList::Text() const {
    std::string text;
    for (const Block& block : m_Blocks) {
        if (!text.empty())
            text += ", ";
        int prefix = 0;
        for (std::uint32_t m = block.mask; m != 0; m <<= 1)
            ++prefix;
        text += Ipv4Text(block.network) + '/' + std::to_string(prefix);
    }
    return text;
}

BindSetting ParseBindSetting(std::string_view text) {
    BindSetting bind;
    const std::string_view value = Trim(text);
    if (value.empty())
        return bind;
    const auto address = ParseIpv4(value);
    if (!address) {
        bind.anyAddress = false;
        bind.error = "bind address \"" + std::string(value) + "\" is not an IPv4 address";
        return bind;
    }
    bind.anyAddress = *address == 0;
    bind.address = *address;
    return bind;
}
