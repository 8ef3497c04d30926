/*
 * Divides an open-files limit between DVR connections and the program's own descriptors, and
 * raises the soft limit of the process. The division is plain arithmetic on the limits passed in;
 * only the raise calls the system.
 */
#include "intake/FdBudget.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

FdBudget ComputeFdBudget(const FdLimits& limits, std::uint64_t maxConnectionsSetting) {
    FdBudget budget;
    budget.limit = limits.soft == kUnlimitedFiles
                       ? kFdLimitCap
                       : std::max(limits.soft, std::min(limits.hard, kFdLimitCap));
    // With a limit of 1,024 the reserve is 128, leaving 896 connections; with 100, the 64 is cut
    // to 50.
    budget.reserve = std::min(std::max<std::uint64_t>(64, budget.limit / 8), budget.limit / 2);
    const std::uint64_t wanted =
        maxConnectionsSetting == 0 ? kDefaultMaxConnections : maxConnectionsSetting;
    budget.maxConnections = std::min(wanted, budget.limit - budget.reserve);
    return budget;
}

#ifdef _WIN32

FdLimits RaiseOpenFilesLimit() {
    return {kUnlimitedFiles, kUnlimitedFiles};
}

#else

namespace {

// ComputeFdBudget tests for kUnlimitedFiles, which RLIM_INFINITY need not equal.
std::uint64_t FromRlim(rlim_t value) {
    return value == RLIM_INFINITY ? kUnlimitedFiles : static_cast<std::uint64_t>(value);
}

} // namespace

FdLimits RaiseOpenFilesLimit() {
    rlimit current{};
    if (getrlimit(RLIMIT_NOFILE, &current) != 0)
        return {1024, 1024}; // the usual default; getrlimit does not fail for this resource
    const rlim_t target = current.rlim_max == RLIM_INFINITY
                              ? static_cast<rlim_t>(kFdLimitCap)
                              : std::min(current.rlim_max, static_cast<rlim_t>(kFdLimitCap));
    // A soft limit above the cap stays: setting the target would lower it.
    if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur >= target)
        return {FromRlim(current.rlim_cur), FromRlim(current.rlim_max)};
    rlimit raised = current;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
        current = raised;
    return {FromRlim(current.rlim_cur), FromRlim(current.rlim_max)};
}

#endif
