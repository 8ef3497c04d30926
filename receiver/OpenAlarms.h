// The alarms not yet acknowledged: the events of this run by their numbers and severities,
// the events of earlier runs the journal still holds open (a count), and the DVRs that fell
// silent (each a critical alarm until acknowledged). Plain C++: the receiver keeps it, the views
// read it.
#pragma once

#include "decode/Severity.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A DVR that fell silent and has not been acknowledged.
struct OpenSilence {
    std::uint32_t peer = 0;        // IPv4, host order
    std::int64_t lastReportMs = 0; // 0: none known
    std::int64_t toldMs = 0;
};

class COpenAlarms {
public:
    // New events of this run (numbers from 1, in order), each of its severity.
    void AddEvent(std::uint64_t seq, Severity severity);
    // Events of this run acknowledged; numbers not open are passed by. True when one was open.
    bool Acknowledge(std::uint64_t seq);

    // The journal's count of open events of earlier runs (at its opening), and then those of
    // them acknowledged since.
    void SetEarlier(std::int64_t count) { m_nEarlier = count < 0 ? 0 : count; }
    void AcknowledgeEarlier(std::int64_t count);

    void AddSilence(const OpenSilence& silence) { m_Silences.push_back(silence); }
    // The silences open, oldest first; they leave all at once when acknowledged.
    const std::vector<OpenSilence>& Silences() const { return m_Silences; }
    std::vector<OpenSilence> TakeSilences();

    // Every open alarm: events of this run and of earlier runs, and silences.
    std::int64_t Count() const;
    std::int64_t EarlierCount() const { return m_nEarlier; }
    // This run's open events of one severity; silences count as critical.
    std::int64_t Count(Severity severity) const;
    // The highest severity with an open alarm of this run (a silence is critical); none when
    // all are acknowledged. Events of earlier runs are counted, not sounded.
    std::optional<Severity> Highest() const;

private:
    // Per number from 1: 0 when not open, else 1 + the severity.
    std::vector<std::uint8_t> m_State;
    std::array<std::int64_t, 3> m_Open{};
    std::int64_t m_nEarlier = 0;
    std::vector<OpenSilence> m_Silences;
};

// How often the sound of each severity repeats while events of it are open, in seconds; 0 plays
// it once per new event.
struct SoundRepeats {
    static constexpr int kDefaultCriticalSeconds = 10;
    std::array<int, 3> seconds{0, 0, kDefaultCriticalSeconds}; // by Severity

    int Of(Severity severity) const { return seconds[static_cast<std::size_t>(severity)]; }
    // The sound_repeat setting: a number of seconds for critical events ("10"), or
    // severity:seconds entries separated by commas ("critical:10, alarm:60"); a severity not
    // named keeps its default (10 for critical, 0 for the others). An entry that cannot be read
    // is left out and described in errors.
    static SoundRepeats Parse(std::string_view setting, std::vector<std::string>& errors);
};
