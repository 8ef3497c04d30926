// Which peers may send reports, and on which address Kalvaro listens: the `allow` and `bind`
// settings.
//
// allow: IPv4 addresses and CIDR blocks separated by commas, blanks around them ignored, e.g.
// "192.168.1.0/24, 10.0.0.7". An empty setting lets every address in. An entry that cannot be
// read (a bad octet, a prefix above 32, an IPv6 address, anything else) is reported and
// ignored, and it never widens what is allowed: a setting whose entries are all unreadable
// allows no address at all, because whoever wrote it meant to restrict. A block written with
// host bits set (10.0.0.7/24) means its network (10.0.0.0/24), as packet filters read it.
// Empty entries (",," or a trailing comma) are skipped without a report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A dotted IPv4 address of four decimal octets 0..255, nothing else around it. Octets with a
// leading zero ("010") are refused: some readers take them for octal.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
// The dotted form of an address in host order.
std::string Ipv4Text(std::uint32_t address);
inline std::uint32_t Ipv4FromBytes(const std::array<std::uint8_t, 4>& bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

class CAllowList {
public:
    // Every address.
    CAllowList() = default;

    // Reads the allow setting; each ignored entry adds a text naming it to errors.
    static CAllowList Parse(std::string_view text, std::vector<std::string>& errors);

    bool AllowsEveryone() const { return m_bEveryone; }
    bool Allows(std::uint32_t ipv4HostOrder) const;
    bool Allows(const std::array<std::uint8_t, 4>& address) const {
        return Allows(Ipv4FromBytes(address));
    }
    // The blocks in effect, normalised ("10.0.0.0/24, 10.0.0.7/32"); "" when everyone is let in.
    std::string Text() const;

private:
    struct Block {
        std::uint32_t network;
        std::uint32_t mask;
    };
    bool m_bEveryone = true;
    std::vector<Block> m_Blocks;
};

// The bind setting: empty means every IPv4 address of the machine (as does 0.0.0.0); otherwise
// one IPv4 address. When the text is not one, error names it and anyAddress is false: the caller
// must not fall back to listening everywhere on its own.
struct BindSetting {
    bool anyAddress = true;
    std::uint32_t address = 0; // host order; meaningful only when error is empty
    std::string error;         // empty when the setting was read
};
BindSetting ParseBindSetting(std::string_view text);
