/*
 * Checks how often a sound repeats for each severity, as read from a setting text, and the count
 * of open alarms with the highest severity among them. The two tests share no state; the second is
 * one sequence in which each expectation depends on the calls before it.
 */
#include "receiver/OpenAlarms.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

struct RepeatCase {
    const char* name;
    // Either one bare number, which applies to critical alone, or a list of severity:seconds
    // entries.
    const char* setting;
    std::array<int, 3> seconds; // info, alarm, critical
    std::size_t errors;
};

class SoundRepeatTest : public testing::TestWithParam<RepeatCase> {};

TEST_P(SoundRepeatTest, ReadsTheSetting) {
    std::vector<std::string> errors;
    const SoundRepeats repeats = SoundRepeats::Parse(GetParam().setting, errors);
    EXPECT_EQ(repeats.Of(Severity::Info), GetParam().seconds[0]);
    EXPECT_EQ(repeats.Of(Severity::Alarm), GetParam().seconds[1]);
    EXPECT_EQ(repeats.Of(Severity::Critical), GetParam().seconds[2]);
    EXPECT_EQ(errors.size(), GetParam().errors);
}

// A severity without a good entry keeps its default of 0, 0 or 10. "alarm:x, loud:5, info:7" gives
// two errors, yet info becomes 7. A day has 86400 seconds, so 86401 is refused and critical stays
// at 10.
INSTANTIATE_TEST_SUITE_P(
    Settings, SoundRepeatTest,
    testing::Values(RepeatCase{"MissingRepeatsCriticalEvery10s", "", {0, 0, 10}, 0},
                    RepeatCase{"NumberIsForCritical", " 30 ", {0, 0, 30}, 0},
                    RepeatCase{"ZeroPlaysCriticalOnce", "0", {0, 0, 0}, 0},
                    RepeatCase{"PerSeverity", "critical:5, alarm:60", {0, 60, 5}, 0},
                    RepeatCase{"UnnamedKeepsDefault", "alarm:20", {0, 20, 10}, 0},
                    RepeatCase{"AnyCase", "INFO:3,Critical:0", {3, 0, 0}, 0},
                    RepeatCase{"BadEntryLeftOut", "alarm:x, loud:5, info:7", {7, 0, 10}, 2},
                    RepeatCase{"NotANumber", "often", {0, 0, 10}, 1},
                    RepeatCase{"BeyondADay", "critical:86401", {0, 0, 10}, 1}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

TEST(OpenAlarmsTest, CountsBySeverityAndFollowsTheHighest) {
    COpenAlarms alarms;
    alarms.AddEvent(1, Severity::Info);
    alarms.AddEvent(2, Severity::Critical);
    alarms.AddEvent(3, Severity::Alarm);
    alarms.AddEvent(3, Severity::Alarm); // the same event again counts once
    alarms.SetEarlier(4);
    // Three distinct events plus four earlier ones.
    EXPECT_EQ(alarms.Count(), 7);
    EXPECT_EQ(alarms.Highest(), Severity::Critical);
    EXPECT_TRUE(alarms.Acknowledge(2));
    EXPECT_FALSE(alarms.Acknowledge(2));
    EXPECT_FALSE(alarms.Acknowledge(9)); // never came
    EXPECT_EQ(alarms.Highest(), Severity::Alarm);
    alarms.AddSilence({0x0A000001, 1000, 2000});
    EXPECT_EQ(alarms.Highest(), Severity::Critical); // a silence is critical
    // Event 2 is already acknowledged, so this one is the silence.
    EXPECT_EQ(alarms.Count(Severity::Critical), 1);
    // Taking the silences also removes them from the count, which the zero total below relies on.
    EXPECT_EQ(alarms.TakeSilences().size(), 1u);
    alarms.AcknowledgeEarlier(6); // more than counted: none left, never fewer
    EXPECT_EQ(alarms.EarlierCount(), 0);
    EXPECT_TRUE(alarms.Acknowledge(1));
    EXPECT_TRUE(alarms.Acknowledge(3));
    EXPECT_EQ(alarms.Count(), 0);
    // With nothing open there is no highest severity, so the result is empty rather than Info.
    EXPECT_FALSE(alarms.Highest());
}

} // namespace
