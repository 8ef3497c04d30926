/*
 * Turns received reports into the form the journal keeps, and packs waiting records into a few
 * bytes each. A record is made by MakePendingRecord, which blanks and trims its report through
 * StoreReport; PackPendingRecord then writes it as differences from a reference record.
 * PackedRecordSize and UnpackPendingRecord walk the same layout, so a change to the order or width
 * of a field must be made in all three. Unpacking needs the same reference as packing, and neither
 * reader is given a buffer length: in must point at a whole packed record.
 */
#include "journal/JournalRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

StoredReport StoreReport(const EventReport& report) {
    StoredReport stored;
    std::memcpy(stored.bytes.data(), report.header.bytes.data(), kHeaderSize);
    std::memcpy(stored.bytes.data() + kHeaderSize, report.record.bytes.data(), kRecordSize);
    // Comes before the length is measured, so that the zeros left here are trimmed too when only
    // zeros follow them.
    std::memset(stored.bytes.data() + REPORT_HEADER::kPasswordOffset, 0,
                REPORT_HEADER::kTextFieldSize);
    // Most reports end in zero bytes (the record's last parameters), a word at a time first.
    static_assert(kReportSize % 4 == 0);
    // With the last non-zero byte at index 101, the word loop goes from 124 down to 104 and stops
    // at bytes 100 to 103; the byte loop then ends at 102. An all-zero report gets length 0.
    std::size_t length = kReportSize;
    for (std::uint32_t word = 0; length > 0; length -= 4) {
        std::memcpy(&word, stored.bytes.data() + length - 4, 4);
        if (word != 0)
            break;
    }
    while (length > 0 && stored.bytes[length - 1] == 0)
        --length;
    stored.length = length;
    return stored;
}

EventReport LoadReport(const std::uint8_t* bytes, std::size_t length) {
    EventReport report{};
    const std::size_t n = std::min(length, kReportSize);
    // A stored length of 102 puts 100 bytes into the header and 2 into the record. With length 0
    // neither copy runs, so bytes may then be null.
    const std::size_t inHeader = std::min(n, kHeaderSize);
    if (inHeader > 0)
        std::memcpy(report.header.bytes.data(), bytes, inHeader);
    if (n > kHeaderSize)
        std::memcpy(report.record.bytes.data(), bytes + kHeaderSize, n - kHeaderSize);
    return report;
}

namespace {

constexpr std::size_t kWord = 4;
// 124 bytes make 31 words, so the mask uses bits 0 to 30.
constexpr std::size_t kWords = kReportSize / kWord;
static_assert(kReportSize % kWord == 0 && kWords <= 32, "one mask bit per word");

// Which fields a packed record holds; the others are the reference's.
enum : std::uint8_t { kOwnPeer = 1, kOwnPort = 2, kOwnLength = 4 };

// Copies with memcpy because at need not be aligned for T. The bytes stay in the machine's own
// order, as Take expects them.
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

// Seven bits a byte, the lowest first; the top bit says another byte follows.
void PutVarint(std::uint8_t*& at, std::uint64_t value) {
    // 300 goes out as 0xAC 0x02: its low seven bits 0x2C with the top bit set, then the remaining
    // 2.
    while (value >= 0x80) {
        *at++ = static_cast<std::uint8_t>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<std::uint8_t>(value);
}
std::uint64_t TakeVarint(const std::uint8_t*& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *at++;
        value |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
}
void SkipVarint(const std::uint8_t*& at) {
    while ((*at++ & 0x80) != 0) {
    }
}

// A time's difference from the reference's, small either way: zigzag, so that -1 is 1.
// The arithmetic wraps, so any two times go there and back.
std::uint64_t TimeDifference(std::int64_t value, std::int64_t reference) {
    const std::uint64_t d =
        static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(reference);
    // For a time 5 ms before the reference, d wraps to -5, the shift makes it -10 and flipping all
    // bits gives 9; 5 ms after gives 10. Unfolded, a small step back would take ten bytes.
    return (d << 1) ^ (0 - (d >> 63));
}
std::int64_t AddTimeDifference(std::int64_t reference, std::uint64_t zigzag) {
    // The lowest bit is the sign: 9 gives 4 with all bits flipped, which is -5.
    const std::uint64_t d = (zigzag >> 1) ^ (0 - (zigzag & 1));
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(reference) + d);
}

std::uint32_t Word(const StoredReport& stored, std::size_t i) {
    std::uint32_t word;
    std::memcpy(&word, stored.bytes.data() + i * kWord, kWord);
    return word;
}

// A bit for each 4-byte word in which a and b differ. Every report is compared so with its
// block's first, so on x86-64 sixteen bytes are compared at a time.
std::uint32_t DifferingWords(const StoredReport& a, const StoredReport& b) {
    std::uint32_t mask = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kLane = 16 / kWord;
    // Seven turns cover words 0 to 27; the plain loop below takes the last three, or all 31
    // without SSE2.
    for (; i + kLane <= kWords; i += kLane) {
        const __m128i x =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.bytes.data() + i * kWord));
        const __m128i y =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bytes.data() + i * kWord));
        // same has a bit for each equal word: 0b1011 at i = 8 inverts to 0b0100 and sets bit 10 of
        // the mask.
        const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)));
        mask |= static_cast<std::uint32_t>(~same & 0xF) << i;
    }
#endif
    for (; i < kWords; ++i)
        mask |= static_cast<std::uint32_t>(Word(a, i) != Word(b, i)) << i;
    return mask;
}

} // namespace

PendingRecord MakePendingRecord(const ReceivedReport& report) {
    PendingRecord record;
    record.receivedMs = report.receivedMs;
    record.seq = report.seq;
    record.peer = AddressValue(report.peerAddress);
    record.port = report.peerPort;
    record.stored = StoreReport(report.report);
    return record;
}

std::size_t PackPendingRecord(const PendingRecord& record, const PendingRecord& reference,
                              std::uint8_t* out) {
    std::uint8_t* at = out + 1; // the flags, known at the end
    std::uint8_t flags = 0;
    PutVarint(at, TimeDifference(record.receivedMs, reference.receivedMs));
    // Not zigzag: a number just below the reference's takes the full ten bytes.
    PutVarint(at, record.seq - reference.seq); // wraps, and comes back
    if (record.peer != reference.peer) {
        flags |= kOwnPeer;
        Put(at, record.peer);
    }
    if (record.port != reference.port) {
        flags |= kOwnPort;
        Put(at, record.port);
    }
    if (record.stored.length != reference.stored.length) {
        flags |= kOwnLength;
        Put(at, static_cast<std::uint8_t>(record.stored.length));
    }
    const std::uint32_t mask = DifferingWords(record.stored, reference.stored);
    PutVarint(at, mask);
    // Clearing the lowest set bit each turn writes the words in rising order: mask 0b10010 writes
    // word 1, then word 4.
    for (std::uint32_t left = mask; left != 0; left &= left - 1)
        Put(at, Word(record.stored, static_cast<std::size_t>(std::countr_zero(left))));
    out[0] = flags;
    return static_cast<std::size_t>(at - out);
}

std::size_t PackedRecordSize(const std::uint8_t* in) {
    const std::uint8_t* at = in;
    const std::uint8_t flags = *at++;
    SkipVarint(at);
    SkipVarint(at);
    // Flags and mask alone give the size, so no reference is needed. Flags 6 (port and length) add
    // 3 bytes here, and a mask with two bits set adds 8 below.
    at += (flags & kOwnPeer ? 4 : 0) + (flags & kOwnPort ? 2 : 0) + (flags & kOwnLength ? 1 : 0);
    const auto mask = static_cast<std::uint32_t>(TakeVarint(at));
    return static_cast<std::size_t>(at - in) +
           kWord * static_cast<std::size_t>(std::popcount(mask));
}

std::size_t UnpackPendingRecord(const std::uint8_t* in, const PendingRecord& reference,
                                PendingRecord& record) {
    const std::uint8_t* at = in;
    const std::uint8_t flags = *at++;
    record.receivedMs = AddTimeDifference(reference.receivedMs, TakeVarint(at));
    record.seq = reference.seq + TakeVarint(at);
    record.peer = flags & kOwnPeer ? Take<std::uint32_t>(at) : reference.peer;
    record.port = flags & kOwnPort ? Take<std::uint16_t>(at) : reference.port;
    record.stored.length = flags & kOwnLength ? Take<std::uint8_t>(at) : reference.stored.length;
    const auto mask = static_cast<std::uint32_t>(TakeVarint(at));
    // Starts from the reference's bytes; the loop below overwrites just the words the mask names,
    // in the order they were packed.
    record.stored.bytes = reference.stored.bytes;
    for (std::uint32_t left = mask; left != 0; left &= left - 1) {
        std::memcpy(record.stored.bytes.data() +
                        kWord * static_cast<std::size_t>(std::countr_zero(left)),
                    at, kWord);
        at += kWord;
    }
    return static_cast<std::size_t>(at - in);
}
