// How the journal stores one report, in plain C++.
//
// A record's id joins its run and its number in that run (run << 32 | seq), so
// that an acknowledgement of "row 17 of this run" finds its record by the
// primary key without an index of its own, and a record written twice (a retry
// after a commit whose answer was lost) is the same record.
#pragma once

#include "intake/ReceivedReport.h"
#include "intake/ReportReader.h"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int kJournalRunShift = 32;
// The highest number a record can have within its run.
constexpr std::uint64_t kJournalMaxSeq = 0xFFFFFFFFu;

constexpr std::int64_t JournalRecordId(std::int64_t run, std::uint64_t seq) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(run) << kJournalRunShift) |
                                     (seq & kJournalMaxSeq));
}
constexpr std::int64_t JournalRunOf(std::int64_t id) {
    return id >> kJournalRunShift;
}
constexpr std::uint64_t JournalSeqOf(std::int64_t id) {
    return static_cast<std::uint64_t>(id) & kJournalMaxSeq;
}

// The report's 124 bytes as the journal keeps them: the password field blanked
// to zero (a secret is never stored), and the length without the trailing zero
// bytes, which the reader puts back.
struct StoredReport {
    std::array<std::uint8_t, kReportSize> bytes{};
    std::size_t length = 0;
};
StoredReport StoreReport(const EventReport& report);
// The report back from the stored bytes (at most 124 are read; missing ones are zero).
EventReport LoadReport(const std::uint8_t* bytes, std::size_t length);

// A record as it waits in memory for the disk, packed to what it holds: its fields, the
// stored report's length, a mask of its 4-byte words that are not zero, and those words.
// Most of a stored report is zeros (the text fields' padding, the blanked password), so a
// typical record takes 60 to 80 bytes instead of 152: a flood's backlog needs half the fresh
// memory, and fresh memory is what a flood's hand-over to the journal spent most of its time
// on.
struct PendingRecord {
    std::int64_t receivedMs = 0;
    std::uint64_t seq = 0;
    std::uint32_t peer = 0;
    std::uint16_t port = 0;
    StoredReport stored;
};
constexpr std::size_t kPackedFixedSize = 8 + 8 + 4 + 2 + 1 + 4; // fields, length, word mask
constexpr std::size_t kPackedMaxSize = kPackedFixedSize + kReportSize;
// Packs report, stored as StoreReport stores it, into out, which has room for
// kPackedMaxSize bytes; returns the bytes written.
std::size_t PackPendingRecord(const ReceivedReport& report, std::uint8_t* out);
// The size of the packed record that starts at in.
std::size_t PackedRecordSize(const std::uint8_t* in);
// The record that starts at in; returns its packed size.
std::size_t UnpackPendingRecord(const std::uint8_t* in, PendingRecord& record);

// An IPv4 address as one number, a.b.c.d = a << 24 | b << 16 | c << 8 | d, and back.
constexpr std::uint32_t AddressValue(const std::array<std::uint8_t, 4>& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
           std::uint32_t{a[3]};
}
constexpr std::array<std::uint8_t, 4> AddressFromValue(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
