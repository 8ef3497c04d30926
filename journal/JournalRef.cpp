/*
 * Turns a run and number into text such as "17-42" and reads such text back strictly: it either
 * names a possible record id or gives nothing.
 */
#include "journal/JournalRef.h"

#include <charconv>
#include <limits>

std::string JournalRef(std::int64_t run, std::uint64_t seq) {
    return std::to_string(run) + '-' + std::to_string(seq);
}

namespace {

// Digits only: no sign, no base prefix, no spaces inside.
template <class T> std::optional<T> DigitsOf(std::string_view text) {
    // std::from_chars takes a minus sign for a signed type, so the first character is checked
    // here.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "42x" stops before the end, and a number too large for T sets error; both are refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<JournalRefParts> ParseJournalRef(std::string_view text) {
    constexpr std::string_view kSpace = " \t";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    // Splits at the first dash: "17-4-2" leaves "4-2" for the number, which DigitsOf refuses.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto run = DigitsOf<std::int64_t>(text.substr(0, dash));
    const auto seq = DigitsOf<std::uint64_t>(text.substr(dash + 1));
    // Runs count from 1 and must fit beside the number in a record's id; numbers count from 1.
    constexpr std::int64_t kMaxRun = std::numeric_limits<std::int64_t>::max() >> kJournalRunShift;
    // kMaxRun is 2147483647; a larger run would reach the sign bit of the id or lose its top bits.
    if (!run || !seq || *run < 1 || *run > kMaxRun || *seq < 1 || *seq > kJournalMaxSeq)
        return std::nullopt;
    return JournalRefParts{*run, *seq};
}

std::optional<std::int64_t> JournalIdOfRef(std::string_view text) {
    const std::optional<JournalRefParts> parts = ParseJournalRef(text);
    if (!parts)
        return std::nullopt;
    return JournalRecordId(parts->run, parts->seq);
}
