/*
 * Lays out one event report byte by byte from the caller's field values, and cuts such a block
 * back into header and record. BuildReport starts from an all-zero array and writes the fields at
 * fixed offsets through small byte-order helpers, so the result does not depend on the host's own
 * byte order. SplitReport only copies, so the parts it hands over still have the wire byte order.
 */
#include "tools/dvrsim/ReportBuilder.h"

#include <algorithm>

namespace {

void WriteBigEndian32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

void WriteLittleEndian32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void WriteBigEndian16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// The field is not cleared here: the NUL bytes after a shorter text come from the array that
// BuildReport zeroed. A text of 32 bytes or more fills the field and leaves no NUL.
void WriteText(std::uint8_t* field, const std::string& text) {
    const std::size_t length = std::min(text.size(), REPORT_HEADER::kTextFieldSize);
    std::copy_n(text.begin(), length, field);
}

bool TimeInNetworkOrder(const ReportFields& fields) {
    switch (fields.timeOrder) {
    case TimeOrder::Network:
        return true;
    case TimeOrder::LittleEndian:
        return false;
    case TimeOrder::ByCategory:
        break;
    }
    // The category is the second highest byte of the code: 0x01010001 gives 1, so network order,
    // while 0x01020001 gives 2, so least significant byte first.
    return ((fields.code >> 16) & 0xFF) == 1;
}

} // namespace

ReportBytes BuildReport(const ReportFields& fields) {
    ReportBytes report{};
    std::uint8_t* header = report.data();
    std::copy(fields.magic.begin(), fields.magic.end(), header);
    WriteBigEndian32(header + 4, fields.opaque1);
    WriteBigEndian32(header + 8, fields.recordLength);
    WriteBigEndian16(header + 12, fields.opaque2);
    std::copy(fields.dvrAddress.begin(), fields.dvrAddress.end(), header + 14);
    WriteBigEndian16(header + 18, fields.dvrPort);
    WriteText(header + REPORT_HEADER::kUserNameOffset, fields.userName);
    WriteText(header + REPORT_HEADER::kPasswordOffset, fields.password);
    WriteBigEndian32(header + 84, fields.opaque3);

    std::uint8_t* record = report.data() + kHeaderSize;
    WriteBigEndian32(record, fields.code);
    if (TimeInNetworkOrder(fields)) {
        WriteBigEndian32(record + 4, fields.time);
    } else {
        WriteLittleEndian32(record + 4, fields.time);
    }
    WriteBigEndian32(record + 8, fields.param1);
    WriteBigEndian32(record + 12, fields.param2);
    WriteBigEndian32(record + 16, fields.param3);
    WriteBigEndian32(record + 20, fields.param4);
    return report;
}

EventReport SplitReport(const ReportBytes& bytes) {
    EventReport report;
    std::copy_n(bytes.begin(), kHeaderSize, report.header.bytes.begin());
    std::copy_n(bytes.begin() + kHeaderSize, kRecordSize, report.record.bytes.begin());
    return report;
}
