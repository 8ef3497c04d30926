// How many DVR connections the process can hold: every connection is a descriptor, and the
// program needs some of its own (the display connection, the journal, the threads' wake-ups,
// sockets it opens on its own). Launched programs hold none while they run.
#pragma once

#include <cstdint>
#include <limits>

constexpr std::uint64_t kUnlimitedFiles = std::numeric_limits<std::uint64_t>::max();
// Linux refuses a limit above fs.nr_open, 1,048,576 by default.
constexpr std::uint64_t kFdLimitCap = 1'048'576;
constexpr std::uint64_t kDefaultMaxConnections = 4'000;

struct FdLimits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0; // kUnlimitedFiles for no limit
};

struct FdBudget {
    std::uint64_t limit = 0;   // the open-files limit to work with (raised to, if above soft)
    std::uint64_t reserve = 0; // descriptors kept for the program's own needs
    std::uint64_t maxConnections = 0; // DVR connections accepted at most
};

// The limit is the hard limit, capped at kFdLimitCap but never below the soft one (an unlimited
// soft limit counts as kFdLimitCap). The reserve
// is max(64, limit / 8), yet at most half the limit, so that even a small limit leaves DVRs
// half of it. maxConnectionsSetting is the max_connections setting; 0 means it is not set and
// kDefaultMaxConnections applies.
FdBudget ComputeFdBudget(const FdLimits& limits, std::uint64_t maxConnectionsSetting);

// Raises the soft open-files limit of this process to min(hard limit, kFdLimitCap) and returns
// the limits in effect afterwards (unchanged when raising fails). Child processes inherit the
// raised soft limit. On Windows, where sockets are not bounded this way, it changes nothing and
// returns unlimited.
FdLimits RaiseOpenFilesLimit();
