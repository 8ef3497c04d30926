// Building event reports as a DVR sends them: a REPORT_HEADER followed by an EVENT_RECORD,
// every field set from the caller's values.
#pragma once

#include "intake/ReportLayout.h"
#include "intake/ReportReader.h"

#include <array>
#include <cstdint>
#include <string>

// The byte order in which the record's time word is written. The receiver reads it in network
// order for category 1 (system events) and least significant byte first for the others.
enum class TimeOrder { ByCategory, Network, LittleEndian };

struct ReportFields {
    // Header.
    std::array<char, 4> magic{'Q', 'A', 'R', 'N'};
    std::uint32_t opaque1 = 0;
    std::uint32_t recordLength = kRecordLengthRead;
    std::uint16_t opaque2 = 0;
    std::array<std::uint8_t, 4> dvrAddress{127, 0, 0, 1}; // in the order of the dotted form
    std::uint16_t dvrPort = 8080;
    std::string userName = "admin"; // up to 32 bytes; a shorter one is ended by a NUL byte
    std::string password = "1234";  // the same
    std::uint32_t opaque3 = 0;
    // Record.
    std::uint32_t code = 0x01010001; // Power On
    std::uint32_t time = 0;
    TimeOrder timeOrder = TimeOrder::ByCategory;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint32_t param3 = 0;
    std::uint32_t param4 = 0;
};

using ReportBytes = std::array<std::uint8_t, kReportSize>;

// The 124 bytes of one report. Multi-byte words go in network order, except the time word
// (see TimeOrder). Texts longer than their 32-byte field are cut at its end; the opaque tail is
// zero. record_length is written as given and the record is built regardless of its value.
ReportBytes BuildReport(const ReportFields& fields);

// The report cut into its header and the 24 bytes after it, as the receiver's reader hands over a
// complete report (whose record it reads only when record_length is 24).
EventReport SplitReport(const ReportBytes& bytes);

// BuildReport as the reader hands it over.
inline EventReport BuildEventReport(const ReportFields& fields) {
    return SplitReport(BuildReport(fields));
}
