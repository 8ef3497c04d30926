#include "journal/JournalRecord.h"

#include <algorithm>
#include <cstring>

StoredReport StoreReport(const EventReport& report) {
    StoredReport stored;
    std::memcpy(stored.bytes.data(), report.header.bytes.data(), kHeaderSize);
    std::memcpy(stored.bytes.data() + kHeaderSize, report.record.bytes.data(), kRecordSize);
    std::memset(stored.bytes.data() + REPORT_HEADER::kPasswordOffset, 0,
                REPORT_HEADER::kTextFieldSize);
    std::size_t length = kReportSize;
    while (length > 0 && stored.bytes[length - 1] == 0)
        --length;
    stored.length = length;
    return stored;
}

EventReport LoadReport(const std::uint8_t* bytes, std::size_t length) {
    EventReport report{};
    const std::size_t n = std::min(length, kReportSize);
    const std::size_t inHeader = std::min(n, kHeaderSize);
    if (inHeader > 0)
        std::memcpy(report.header.bytes.data(), bytes, inHeader);
    if (n > kHeaderSize)
        std::memcpy(report.record.bytes.data(), bytes + kHeaderSize, n - kHeaderSize);
    return report;
}
