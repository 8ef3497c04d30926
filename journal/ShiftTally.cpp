/*
 * Turns the tally's counts per DVR and code into the sorted lines of a report. Each pair is added
 * to the total, to its DVR and to the line of its event name and severity. Names come from running
 * the ordinary event decoder on a made-up record and catching the name column, so the report and
 * the event list agree.
 */
#include "journal/ShiftTally.h"

#include "decode/EventCellSink.h"
#include "decode/EventDecoders.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace {

class NameCapture : public IEventCellSink {
public:
    // Only column 1 is kept, which holds the event name; the row and the other texts are ignored.
    void SetItemText(int, int column, std::string_view text) override {
        if (column == 1)
            m_strName.assign(text);
    }
    std::string m_strName;
};

} // namespace

std::string EventNameOfCode(std::uint32_t code) {
    // The name depends on the code alone; the rest of the record only makes the other texts.
    EVENT_RECORD record;
    // The code goes in with its most significant byte first: 0x01020304 becomes the bytes 01 02 03
    // 04.
    record.bytes[0] = static_cast<std::uint8_t>(code >> 24);
    record.bytes[1] = static_cast<std::uint8_t>(code >> 16);
    record.bytes[2] = static_cast<std::uint8_t>(code >> 8);
    record.bytes[3] = static_cast<std::uint8_t>(code);
    NameCapture capture;
    DecodeEvent(record, capture, 0);
    return capture.m_strName;
}

ShiftSummary CShiftTally::Sum(const CSeverityTable& severities) const {
    ShiftSummary summary;
    std::map<std::uint32_t, ShiftCounts> dvrs;
    std::map<std::pair<std::string, Severity>, ShiftEventLine> events;
    std::unordered_map<std::uint32_t, std::string> names;
    for (const auto& [key, pair] : m_Pairs) {
        // Undoes the key made in Add: the high half is the peer, and the cast to 32 bits leaves
        // the code.
        const auto peer = static_cast<std::uint32_t>(key >> 32);
        const auto code = static_cast<std::uint32_t>(key);
        const Severity severity = severities.Of(code);
        const auto s = static_cast<std::size_t>(severity);
        for (ShiftCounts* counts : {&summary.total, &dvrs[peer]}) {
            counts->events += pair.events;
            counts->open += pair.open;
            counts->bySeverity[s] += pair.events;
        }
        auto [found, isNew] = names.try_emplace(code);
        // Each code is decoded once, however many DVRs sent it.
        if (isNew) {
            found->second = EventNameOfCode(code);
            if (found->second.empty()) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08X", code);
                found->second = hex;
            }
        }
        // Two codes with the same name and severity meet here: 3 events of one and 2 of the other
        // give one line of 5.
        ShiftEventLine& line = events[{found->second, severity}];
        line.name = found->second;
        line.severity = severity;
        line.events += pair.events;
        line.open += pair.open;
    }
    for (const auto& [peer, counts] : dvrs)
        summary.dvrs.push_back({peer, counts});
    for (auto& [key, line] : events)
        summary.events.push_back(std::move(line));
    // The operands are swapped for descending order. The lines arrive from the map sorted by name,
    // and the stable sort keeps that order where severity and count are equal.
    std::stable_sort(summary.events.begin(), summary.events.end(),
                     [](const ShiftEventLine& a, const ShiftEventLine& b) {
                         return std::tuple(b.severity, b.events) < std::tuple(a.severity, a.events);
                     });
    return summary;
}
