// The figures of a shift report, in plain C++: each event of the range counted by its DVR and
// its event code as it is read, then summed by severity, by DVR and by event name once the
// range is read. A journal holds a few DVRs and a few dozen codes, so the pairs stay few
// however many events there are.
#pragma once

#include "decode/Severity.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ShiftCounts {
    std::uint64_t events = 0;
    std::uint64_t open = 0;                    // not acknowledged
    std::array<std::uint64_t, 3> bySeverity{}; // indexed by Severity
};

struct ShiftDvrLine {
    std::uint32_t peer = 0; // the sender's IPv4 address as a number (AddressValue)
    ShiftCounts counts;
};

struct ShiftEventLine {
    std::string name; // the event's name, or its code in hexadecimal when it has none
    Severity severity = Severity::Info;
    std::uint64_t events = 0;
    std::uint64_t open = 0;
};

struct ShiftSummary {
    ShiftCounts total;
    std::vector<ShiftDvrLine> dvrs;     // by address
    std::vector<ShiftEventLine> events; // most severe first, then the most frequent, then by name
};

// The name the event list gives the code; empty when the decoders give it none.
std::string EventNameOfCode(std::uint32_t code);

class CShiftTally {
public:
    void Add(std::uint32_t peer, std::uint32_t code, bool open) {
        const std::uint64_t key = (std::uint64_t{peer} << 32) | code;
        if (key != m_nLastKey || m_pLast == nullptr) {
            m_pLast = &m_Pairs[key];
            m_nLastKey = key;
        }
        ++m_pLast->events;
        m_pLast->open += open ? 1 : 0;
    }

    // Adds the counts of another tally (of another part of the range).
    void Merge(const CShiftTally& other) {
        for (const auto& [key, pair] : other.m_Pairs) {
            Pair& mine = m_Pairs[key];
            mine.events += pair.events;
            mine.open += pair.open;
        }
        m_pLast = nullptr; // the map may have moved its elements
    }

    // Events of one code from one DVR that share a severity and name are one line; codes of
    // the same name but of different severities (an override) stay apart.
    ShiftSummary Sum(const CSeverityTable& severities) const;

private:
    struct Pair {
        std::uint64_t events = 0;
        std::uint64_t open = 0;
    };
    std::unordered_map<std::uint64_t, Pair> m_Pairs; // peer << 32 | code
    // Reports of one DVR come in runs: the pair counted last is kept at hand (the map's
    // elements stay where they are while others are added).
    std::uint64_t m_nLastKey = 0;
    Pair* m_pLast = nullptr;
};
