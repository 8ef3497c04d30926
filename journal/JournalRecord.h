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

// A record as it waits in memory for the disk, packed against a reference record: the
// first record of its block (a zero record for that one itself). It keeps what differs from
// the reference: the time and number as the difference from the reference's, the address,
// port and length when they differ (a byte of flags says which), a mask of the stored report's
// 4-byte words that differ, and those words. Reports in one block are mostly alike (the same
// DVRs, models, user names; times and numbers close together), so a record takes some 10 to
// 30 bytes instead of 152, and a first record 40 to 80 bytes, its zero words left out. A
// flood's backlog then needs a fraction of the fresh memory, and fresh memory is what a
// flood's hand-over to the journal spent most of its time on.
struct PendingRecord {
    std::int64_t receivedMs = 0;
    std::uint64_t seq = 0;
    std::uint32_t peer = 0;
    std::uint16_t port = 0;
    StoredReport stored;
};
// What the first record of a block is packed against.
inline constexpr PendingRecord kZeroRecord{};
// The record as the journal keeps it: the report stored as StoreReport stores it.
PendingRecord MakePendingRecord(const ReceivedReport& report);
// Flags byte, two numbers of up to 10 bytes, address, port, length, a mask of up to 5 bytes.
constexpr std::size_t kPackedMaxSize = 1 + 10 + 10 + 4 + 2 + 1 + 5 + kReportSize;
// Packs record against reference into out, which has room for kPackedMaxSize bytes; returns
// the bytes written.
std::size_t PackPendingRecord(const PendingRecord& record, const PendingRecord& reference,
                              std::uint8_t* out);
// The size of the packed record that starts at in.
std::size_t PackedRecordSize(const std::uint8_t* in);
// The record that starts at in, packed against reference; returns its packed size.
std::size_t UnpackPendingRecord(const std::uint8_t* in, const PendingRecord& reference,
                                PendingRecord& record);

// An IPv4 address as one number, a.b.c.d = a << 24 | b << 16 | c << 8 | d, and back.
constexpr std::uint32_t AddressValue(const std::array<std::uint8_t, 4>& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
           std::uint32_t{a[3]};
}
constexpr std::array<std::uint8_t, 4> AddressFromValue(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
