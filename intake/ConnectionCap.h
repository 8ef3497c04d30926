// Which connection makes room when the connection cap is reached. Plain C++.
//
// A connection that has never handed over a report goes first, the one accepted earliest
// first: it costs a descriptor and has given nothing, and whoever opens connections to take
// the cap (a scanner, a stuck peer, an attacker) opens that kind. A connection that has
// reported goes only when none is left of the other kind, the one idle longest first: closing
// a DVR that reports loses the report it sends next, which its sender believes delivered.
#pragma once

#include <cstdint>

struct CapCandidate {
    std::uint64_t reports = 0;     // reports handed over from this connection so far
    std::uint64_t acceptOrder = 0; // counts up with every accepted connection
    std::int64_t lastActivity = 0; // when it last sent a byte (steady ms)
};

// Whether a is closed before b at the cap.
bool ClosesBefore(const CapCandidate& a, const CapCandidate& b);
