/*
 * Keeps one state byte per event number and a running total per severity, so counting never walks
 * the events. AddEvent and Acknowledge change byte and total together; silences are counted from
 * their own list, and events of earlier runs are a bare number. SoundRepeats::Parse shares only
 * the severity index with this: it turns the setting's text into seconds per severity and collects
 * an error for each entry it cannot read.
 */
#include "receiver/OpenAlarms.h"

#include <algorithm>
#include <charconv>

namespace {

std::size_t IndexOf(Severity severity) {
    return static_cast<std::size_t>(severity);
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Whole seconds, at most a day.
std::optional<int> SecondsOf(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be digits: "10s" stops before the end, "-5" does not parse as unsigned,
    // and a number too large for the type sets ec.
    if (text.empty() || ec != std::errc() || p != end || value > 86400)
        return std::nullopt;
    return static_cast<int>(value);
}

// "\"entry\" why" (built by appending: GCC 12 warns wrongly of a string added to a literal).
std::string Fault(std::string_view entry, std::string_view why) {
    std::string text;
    text += '"';
    text += entry;
    text += "\" ";
    text += why;
    return text;
}

} // namespace

void COpenAlarms::AddEvent(std::uint64_t seq, Severity severity) {
    if (seq == 0)
        return;
    // Numbers skipped on the way become 0, not open: adding 4 after 1 leaves 2 and 3 closed.
    if (seq > m_State.size())
        m_State.resize(seq, 0);
    std::uint8_t& state = m_State[seq - 1];
    // An event already open keeps its first severity and is not counted twice.
    if (state != 0)
        return;
    state = static_cast<std::uint8_t>(1 + IndexOf(severity));
    ++m_Open[IndexOf(severity)];
}

bool COpenAlarms::Acknowledge(std::uint64_t seq) {
    if (seq == 0 || seq > m_State.size())
        return false;
    std::uint8_t& state = m_State[seq - 1];
    if (state == 0)
        return false;
    // Takes back the 1 that AddEvent added: state 3 lowers m_Open[2].
    --m_Open[state - 1u];
    state = 0;
    return true;
}

void COpenAlarms::AcknowledgeEarlier(std::int64_t count) {
    m_nEarlier = std::max<std::int64_t>(0, m_nEarlier - count);
}

std::vector<OpenSilence> COpenAlarms::TakeSilences() {
    std::vector<OpenSilence> taken;
    taken.swap(m_Silences);
    return taken;
}

std::int64_t COpenAlarms::Count() const {
    return m_Open[0] + m_Open[1] + m_Open[2] + m_nEarlier +
           static_cast<std::int64_t>(m_Silences.size());
}

std::int64_t COpenAlarms::Count(Severity severity) const {
    const std::int64_t events = m_Open[IndexOf(severity)];
    return severity == Severity::Critical ? events + static_cast<std::int64_t>(m_Silences.size())
                                          : events;
}

std::optional<Severity> COpenAlarms::Highest() const {
    for (const Severity severity : {Severity::Critical, Severity::Alarm, Severity::Info})
        if (Count(severity) > 0)
            return severity;
    return std::nullopt;
}

SoundRepeats SoundRepeats::Parse(std::string_view setting, std::vector<std::string>& errors) {
    SoundRepeats repeats;
    const std::string_view whole = Trimmed(setting);
    if (whole.empty())
        return repeats;
    // Either separator selects the list form, so "10" sets critical, but "10," is read as an entry
    // without a severity and reported.
    if (whole.find(':') == std::string_view::npos && whole.find(',') == std::string_view::npos) {
        if (const auto seconds = SecondsOf(whole))
            repeats.seconds[IndexOf(Severity::Critical)] = *seconds;
        else
            errors.push_back(Fault(whole, "is not a number of seconds (0 to 86400)"));
        return repeats;
    }
    std::size_t at = 0;
    // The last entry ends at size(), which moves at past it and stops the loop; after a trailing
    // comma at equals size(), giving an empty entry that is skipped.
    while (at <= whole.size()) {
        const std::size_t comma = std::min(whole.find(',', at), whole.size());
        const std::string_view entry = Trimmed(whole.substr(at, comma - at));
        at = comma + 1;
        if (entry.empty())
            continue;
        const std::size_t colon = entry.find(':');
        const std::optional<Severity> severity =
            colon == std::string_view::npos ? std::nullopt
                                            : ParseSeverityName(Trimmed(entry.substr(0, colon)));
        const std::optional<int> seconds = colon == std::string_view::npos
                                               ? std::nullopt
                                               : SecondsOf(Trimmed(entry.substr(colon + 1)));
        if (!severity || !seconds) {
            errors.push_back(
                Fault(entry, "is not severity:seconds (critical, alarm or info; 0 to 86400)"));
            continue;
        }
        // A severity named twice takes its last readable value: "alarm:60, alarm:30" gives 30.
        repeats.seconds[IndexOf(*severity)] = *seconds;
    }
    return repeats;
}
