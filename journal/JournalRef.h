// The reference of an event that no other run of the program repeats: "<run>-<No.>", the
// journal's run id and the event's number in that run ("17-42"). The number alone starts
// again at 1 with every run; History, the CSV export and the notifications show this instead
// wherever an event must be found again later.
#pragma once

#include "journal/JournalRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct JournalRefParts {
    std::int64_t run = 0;
    std::uint64_t seq = 0;
};

// "17-42" for run 17, number 42.
std::string JournalRef(std::int64_t run, std::uint64_t seq);
// The reference of a journal record by its id (run << 32 | seq).
inline std::string JournalRefOfId(std::int64_t id) {
    return JournalRef(JournalRunOf(id), JournalSeqOf(id));
}
// The run and number of a reference as JournalRef writes it (spaces around it allowed);
// nothing for anything else, or for a run or number no record can have.
std::optional<JournalRefParts> ParseJournalRef(std::string_view text);
// The record id a reference names; nothing when it is not one.
std::optional<std::int64_t> JournalIdOfRef(std::string_view text);
