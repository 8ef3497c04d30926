#include "journal/JournalRecord.h"

#include <algorithm>
#include <bit>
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

namespace {

constexpr std::size_t kWord = 4;
constexpr std::size_t kWords = kReportSize / kWord;
constexpr std::size_t kMaskOffset = kPackedFixedSize - 4;
static_assert(kReportSize % kWord == 0 && kWords <= 32, "one mask bit per word");

template <class T> void Put(std::uint8_t*& at, T value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}
template <class T> T Take(const std::uint8_t*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

std::uint32_t MaskOf(const std::uint8_t* in) {
    std::uint32_t mask;
    std::memcpy(&mask, in + kMaskOffset, sizeof mask);
    return mask;
}

} // namespace

std::size_t PackPendingRecord(const ReceivedReport& report, std::uint8_t* out) {
    const StoredReport stored = StoreReport(report.report);
    std::uint8_t* at = out;
    Put(at, report.receivedMs);
    Put(at, report.seq);
    Put(at, AddressValue(report.peerAddress));
    Put(at, report.peerPort);
    Put(at, static_cast<std::uint8_t>(stored.length));
    at += sizeof(std::uint32_t); // the mask, known at the end
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        std::uint32_t word;
        std::memcpy(&word, stored.bytes.data() + i * kWord, kWord);
        if (word != 0) {
            Put(at, word);
            mask |= std::uint32_t{1} << i;
        }
    }
    std::memcpy(out + kMaskOffset, &mask, sizeof mask);
    return static_cast<std::size_t>(at - out);
}

std::size_t PackedRecordSize(const std::uint8_t* in) {
    return kPackedFixedSize + kWord * static_cast<std::size_t>(std::popcount(MaskOf(in)));
}

std::size_t UnpackPendingRecord(const std::uint8_t* in, PendingRecord& record) {
    const std::uint8_t* at = in;
    record.receivedMs = Take<std::int64_t>(at);
    record.seq = Take<std::uint64_t>(at);
    record.peer = Take<std::uint32_t>(at);
    record.port = Take<std::uint16_t>(at);
    record.stored.length = Take<std::uint8_t>(at);
    const std::uint32_t mask = Take<std::uint32_t>(at);
    auto& bytes = record.stored.bytes;
    bytes.fill(0);
    for (std::uint32_t left = mask; left != 0; left &= left - 1) {
        std::memcpy(bytes.data() + kWord * static_cast<std::size_t>(std::countr_zero(left)), at,
                    kWord);
        at += kWord;
    }
    return static_cast<std::size_t>(at - in);
}
