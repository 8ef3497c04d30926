// One report as the intake accepted it: the report itself and where and when it
// came from. This is what "a report arrived" carries to every listener (the
// event list, the popups, the launcher, the journal, the forwarder).
#pragma once

#include "intake/ReportReader.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct ReceivedReport {
    EventReport report;          // wire form; the record is all zero when it was not read
    std::uint64_t seq = 0;       // 1-based number of the report in this run: its "No."
    std::int64_t receivedMs = 0; // local receive time, ms since 1970 UTC
    std::array<std::uint8_t, 4> peerAddress{}; // IPv4 address of the connection
    std::uint16_t peerPort = 0;                // its TCP port
    // Cut short by the magic of the next report, or completed by the one-second timeout or by
    // the close; the missing bytes are zero.
    bool truncated = false;
};

// Reports as they are handed to listeners: consecutive ones, in order.
using ReportSpan = std::span<const ReceivedReport>;

// "a.b.c.d" of the connection's peer.
std::string PeerAddressText(const ReceivedReport& r);
// "a.b.c.d:port" of the connection's peer.
std::string PeerText(const ReceivedReport& r);
