// The shift report's tallies: each event counted by DVR and code, then summed by severity, by
// DVR and by event name, with the severity setting's overrides.
#include "journal/ShiftTally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Added {
    std::uint32_t peer;
    std::uint32_t code;
    bool open;
};

struct TallyCase {
    const char* name;
    std::vector<Added> added;
    std::string overrides; // the severity setting
    ShiftCounts total;
    std::vector<ShiftDvrLine> dvrs;
    std::vector<ShiftEventLine> events;
};

constexpr std::uint32_t kMotion = 0x07030002;  // alarm
constexpr std::uint32_t kHddFull = 0x07040004; // critical
constexpr std::uint32_t kPowerOn = 0x01010001; // info
constexpr std::uint32_t kNoName = 0x09090009;  // no decoder: info, named by its code

bool operator==(const ShiftCounts& a, const ShiftCounts& b) {
    return a.events == b.events && a.open == b.open && a.bySeverity == b.bySeverity;
}

class ShiftTallyTest : public testing::TestWithParam<TallyCase> {};

TEST_P(ShiftTallyTest, SumsByDvrSeverityAndEvent) {
    const TallyCase& c = GetParam();
    std::vector<std::string> errors;
    const CSeverityTable severities = CSeverityTable::Parse(c.overrides, errors);
    ASSERT_TRUE(errors.empty());
    // One tally of every event, and (as a long span is read) two tallies of the parts before
    // and after each cut, the second merged into the first: the sums are the same.
    for (std::size_t cut = 0; cut <= c.added.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        CShiftTally tally;
        CShiftTally later;
        for (std::size_t i = 0; i < c.added.size(); ++i)
            (i < cut ? tally : later).Add(c.added[i].peer, c.added[i].code, c.added[i].open);
        tally.Merge(later);
        const ShiftSummary summary = tally.Sum(severities);
        EXPECT_TRUE(summary.total == c.total);
        ASSERT_EQ(summary.dvrs.size(), c.dvrs.size());
        for (std::size_t i = 0; i < c.dvrs.size(); ++i) {
            EXPECT_EQ(summary.dvrs[i].peer, c.dvrs[i].peer) << i;
            EXPECT_TRUE(summary.dvrs[i].counts == c.dvrs[i].counts) << i;
        }
        ASSERT_EQ(summary.events.size(), c.events.size());
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(summary.events[i].name, c.events[i].name) << i;
            EXPECT_EQ(summary.events[i].severity, c.events[i].severity) << i;
            EXPECT_EQ(summary.events[i].events, c.events[i].events) << i;
            EXPECT_EQ(summary.events[i].open, c.events[i].open) << i;
        }
    }
}

constexpr auto I = Severity::Info;
constexpr auto A = Severity::Alarm;
constexpr auto C = Severity::Critical;

INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftTallyTest,
    testing::Values(
        TallyCase{"Nothing", {}, "", {}, {}, {}},
        // Runs of one DVR and alternating DVRs count the same; DVRs come by address.
        TallyCase{"TwoDvrsInterleaved",
                  {{20, kMotion, true},
                   {10, kMotion, false},
                   {20, kMotion, false},
                   {20, kHddFull, true},
                   {10, kPowerOn, true},
                   {10, kPowerOn, false}},
                  "",
                  {6, 3, {2, 3, 1}},
                  {{10, {3, 1, {2, 1, 0}}}, {20, {3, 2, {0, 2, 1}}}},
                  {{"HDD Full", C, 1, 1}, {"Motion Event", A, 3, 1}, {"Power On", I, 2, 1}}},
        // Within a severity the most frequent event comes first; a code without a name is
        // named by its code.
        TallyCase{
            "FrequentFirstAndUnnamed",
            {{1, kNoName, true}, {1, kPowerOn, true}, {1, kNoName, false}, {1, kNoName, false}},
            "",
            {4, 2, {4, 0, 0}},
            {{1, {4, 2, {4, 0, 0}}}},
            {{"0x09090009", I, 3, 1}, {"Power On", I, 1, 1}}},
        // The setting moves a code to another severity; the kind byte makes another code of
        // the same name, which keeps its own severity and line.
        TallyCase{"OverridesSplitAName",
                  {{1, kMotion, true}, {1, 0x08030002, true}, {2, 0x08030002, false}},
                  "0x08030002:critical",
                  {3, 2, {0, 1, 2}},
                  {{1, {2, 2, {0, 1, 1}}}, {2, {1, 0, {0, 0, 1}}}},
                  {{"Motion Event", C, 2, 1}, {"Motion Event", A, 1, 1}}}),
    [](const testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

TEST(EventNameOfCode, NamesAsTheListDoes) {
    EXPECT_EQ(EventNameOfCode(kMotion), "Motion Event");
    EXPECT_EQ(EventNameOfCode(0x0704000c), "Video Disconnect");
    EXPECT_EQ(EventNameOfCode(0x08050009), "Network Login Failed");
    // The network decoder takes kind bytes 1 to 96 only.
    EXPECT_EQ(EventNameOfCode(0x00050009), "");
    EXPECT_EQ(EventNameOfCode(kNoName), "");
}

} // namespace
