// The two halves of an event report as they travel on a DVR connection:
// a 100-byte header followed by a 24-byte record. Both are kept in wire form;
// the accessors convert the fields they read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kRecordSize = 24;
constexpr std::size_t kReportSize = kHeaderSize + kRecordSize;
constexpr std::uint32_t kRecordLengthRead =
    24; // the only record_length for which the record is read

// Reads a 32-bit word most significant byte first (network order).
inline std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Reads a 32-bit word least significant byte first.
inline std::uint32_t ReadLittleEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}

inline std::uint16_t ReadBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// EVENT_RECORD, 24 bytes: code, time, param1 .. param4. All zero when not read.
struct EVENT_RECORD {
    std::array<std::uint8_t, kRecordSize> bytes{};

    std::uint32_t Code() const { return ReadBigEndian32(&bytes[0]); }
    std::uint32_t TimeNetworkOrder() const { return ReadBigEndian32(&bytes[4]); }
    std::uint32_t TimeLittleEndian() const { return ReadLittleEndian32(&bytes[4]); }
    std::uint32_t Param1() const { return ReadBigEndian32(&bytes[8]); }
    std::uint32_t Param2() const { return ReadBigEndian32(&bytes[12]); }
    // Bits 16..23 of the event code select the decoder.
    int Category() const { return static_cast<int>((Code() >> 16) & 0xFF); }
};

// REPORT_HEADER, 100 bytes.
struct REPORT_HEADER {
    std::array<std::uint8_t, kHeaderSize> bytes{};

    static constexpr std::size_t kUserNameOffset = 20;
    static constexpr std::size_t kPasswordOffset = 52;
    static constexpr std::size_t kTextFieldSize = 32;

    bool HasMagic() const {
        return bytes[0] == 'Q' && bytes[1] == 'A' && bytes[2] == 'R' && bytes[3] == 'N';
    }
    std::uint32_t RecordLength() const { return ReadBigEndian32(&bytes[8]); }
    std::uint16_t DvrPort() const { return ReadBigEndian16(&bytes[18]); }
    // The DVR's IPv4 address in the order of the dotted form (offset 14 first).
    std::array<std::uint8_t, 4> DvrAddress() const {
        return {bytes[14], bytes[15], bytes[16], bytes[17]};
    }
    // 8-bit texts up to their NUL byte, bounded by their 32-byte field.
    std::string UserName() const { return std::string(UserNameView()); }
    std::string Password() const { return std::string(PasswordView()); }
    // The same, where they lie in the header: valid as long as the header is.
    std::string_view UserNameView() const { return TextField(kUserNameOffset); }
    std::string_view PasswordView() const { return TextField(kPasswordOffset); }

    std::string AddressText() const;
    std::string PortText() const { return std::to_string(DvrPort()); }

private:
    std::string_view TextField(std::size_t offset) const;
};
