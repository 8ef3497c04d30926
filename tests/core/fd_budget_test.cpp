/*
 * Checks how ComputeFdBudget divides an open-file limit into a reserve and room for connections
 * and, except on Windows, that RaiseOpenFilesLimit lifts the soft limit of the running process.
 * The table passes limits as plain numbers, so it depends on no system setting, while the other
 * test compares the real limits before and after the call.
 */
#include "intake/FdBudget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

struct BudgetCase {
    const char* name;
    FdLimits limits;
    // 0 asks for the default, which the table shows capped at 4,000 connections; another value is
    // the number wanted, cut to what the reserve leaves.
    std::uint64_t setting;
    FdBudget budget;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class FdBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FdBudgetTable, Computes) {
    const BudgetCase& c = GetParam();
    const FdBudget b = ComputeFdBudget(c.limits, c.setting);
    EXPECT_EQ(b.limit, c.budget.limit);
    EXPECT_EQ(b.reserve, c.budget.reserve);
    EXPECT_EQ(b.maxConnections, c.budget.maxConnections);
    EXPECT_LE(b.maxConnections + b.reserve, b.limit);
}

// From 1024 files up the reserve is an eighth of the limit. With soft 1024 and hard 4096 the limit
// becomes 4096, the reserve 512, and 3584 connections remain.
INSTANTIATE_TEST_SUITE_P(
    Limits, FdBudgetTable,
    ::testing::Values(
        // A tiny limit still leaves DVRs half of it.
        BudgetCase{"SixtyFour", {64, 64}, 0, {64, 32, 32}},
        BudgetCase{"SoftAndHard1024", {1024, 1024}, 0, {1024, 128, 896}},
        BudgetCase{"SoftRaisedToHard4096", {1024, 4096}, 0, {4096, 512, 3584}},
        BudgetCase{
            "HardOfAMillionGivesTheDefaultCap", {1024, 1'048'576}, 0, {1'048'576, 131'072, 4'000}},
        BudgetCase{
            "UnlimitedHardIsCapped", {1024, kUnlimitedFiles}, 0, {1'048'576, 131'072, 4'000}},
        BudgetCase{"UnlimitedSoftIsCapped",
                   {kUnlimitedFiles, kUnlimitedFiles},
                   0,
                   {1'048'576, 131'072, 4'000}},
        BudgetCase{"SoftAboveTheCapIsKept", {2'000'000, 2'000'000}, 0, {2'000'000, 250'000, 4'000}},
        BudgetCase{"SettingBelowTheRoom", {4096, 4096}, 100, {4096, 512, 100}},
        BudgetCase{"SettingAboveTheRoom", {1024, 1024}, 100'000, {1024, 128, 896}},
        BudgetCase{"LargeSettingWithRoom", {1024, 524'288}, 100'000, {524'288, 65'536, 100'000}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The raised limit belongs to the whole process and stays in force for tests that run after this
// one.
TEST(RaiseOpenFilesLimit, SoftLimitReachesTheCappedHardLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const FdLimits limits = RaiseOpenFilesLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_max, before.rlim_max); // the hard limit is never touched
    // RLIM_INFINITY is a marker, not a count, so it is turned into the cap before any comparison.
    const std::uint64_t hard = before.rlim_max == RLIM_INFINITY
                                   ? kFdLimitCap
                                   : std::min<std::uint64_t>(before.rlim_max, kFdLimitCap);
    // The maximum covers a soft limit that already lies above the cap: it must be kept, not
    // lowered.
    EXPECT_EQ(static_cast<std::uint64_t>(after.rlim_cur),
              std::max<std::uint64_t>(before.rlim_cur, hard));
    EXPECT_EQ(limits.soft, static_cast<std::uint64_t>(after.rlim_cur));
}
#endif

} // namespace
