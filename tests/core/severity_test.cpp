/*
 * Checks how an event code becomes a severity, first by the built-in rules and then through a
 * table parsed from a setting text. The parameterized cases call BuiltInSeverity directly. The
 * table tests parse a list of code:severity entries and ask Of, which gives the built-in answer
 * for a code without an entry. Parse appends its complaints to the caller's vector, so the tests
 * look at both the messages and the lookups.
 */
#include "decode/Severity.h"

#include <gtest/gtest.h>

namespace {

struct BuiltInCase {
    // Becomes part of the test's name, so it must be unique and hold no spaces or punctuation.
    const char* name;
    std::uint32_t code;
    Severity expected;
};

class BuiltInSeverityTest : public testing::TestWithParam<BuiltInCase> {};

TEST_P(BuiltInSeverityTest, FollowsTheKindOfEvent) {
    EXPECT_EQ(BuiltInSeverity(GetParam().code), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Events, BuiltInSeverityTest,
    testing::Values(BuiltInCase{"PowerOnIsInfo", 0x01010001, Severity::Info},
                    BuiltInCase{"PowerOffIsCritical", 0x01010002, Severity::Critical},
                    BuiltInCase{"UpsLowBatteryIsCritical", 0x0101000b, Severity::Critical},
                    BuiltInCase{"LogInIsInfo", 0x01010020, Severity::Info},
                    BuiltInCase{"PlaybackIsInfo", 0x02010005, Severity::Info},
                    BuiltInCase{"BuzzerIsInfo", 0x05020001, Severity::Info},
                    BuiltInCase{"MotionIsAlarm", 0x07030002, Severity::Alarm},
                    BuiltInCase{"SensorIsAlarm", 0x07030003, Severity::Alarm},
                    BuiltInCase{"RecStartIsInfo", 0x07030005, Severity::Info},
                    BuiltInCase{"SignalLossIsCritical", 0x07040003, Severity::Critical},
                    BuiltInCase{"HddFullIsCritical", 0x07040004, Severity::Critical},
                    BuiltInCase{"FanFailedIsCritical", 0x07040005, Severity::Critical},
                    BuiltInCase{"StorageFailIsCritical", 0x0e040007, Severity::Critical},
                    BuiltInCase{"VideoDisconnectIsCritical", 0x0704000c, Severity::Critical},
                    BuiltInCase{"VideoConnectIsInfo", 0x0704000b, Severity::Info},
                    BuiltInCase{"LoginFailedIsAlarm", 0x08050009, Severity::Alarm},
                    BuiltInCase{"NetworkLoginIsInfo", 0x08050001, Severity::Info},
                    // The kind byte does not change what the event is.
                    BuiltInCase{"OtherKindSameEvent", 0xff040004, Severity::Critical},
                    BuiltInCase{"IndexBeyondTheTable", 0x070400ff, Severity::Info},
                    BuiltInCase{"UnknownCategory", 0x07090004, Severity::Info}),
    [](const testing::TestParamInfo<BuiltInCase>& info) { return std::string(info.param.name); });

TEST(SeverityTableTest, OverridesWinForTheirCodeOnly) {
    std::vector<std::string> errors;
    // Entries may be hex or decimal, in either case, with blanks around their parts: 16842754 is
    // 16842752 + 2, which is 0x01010002.
    const CSeverityTable table =
        CSeverityTable::Parse(" 0x07030002:critical, 0x01010001 : INFO,16842754:alarm", errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(table.Of(0x07030002), Severity::Critical); // motion, raised
    EXPECT_EQ(table.Of(0x01010002), Severity::Alarm);    // power off (decimal), lowered
    EXPECT_EQ(table.Of(0x01010001), Severity::Info);
    EXPECT_EQ(table.Of(0x07030003), Severity::Alarm); // not overridden: built in
    // Overrides match the whole code, while the built-in rules ignore the top byte, so this motion
    // event stays an alarm although 0x07030002 was raised.
    EXPECT_EQ(table.Of(0x06030002), Severity::Alarm); // another kind byte: its own code
}

TEST(SeverityTableTest, UnreadableEntriesAreLeftOutAndTold) {
    std::vector<std::string> errors;
    const CSeverityTable table = CSeverityTable::Parse(
        "0x07030002:urgent, nonsense, 0xZZ:info, :alarm, 0x07040004, 0x07030003:info,,", errors);
    // Of eight comma-separated pieces, five are bad, one is good and the two empty ones at the end
    // are skipped without a message. ASSERT stops here on a mismatch, before errors[0] is read.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_NE(errors[0].find("0x07030002:urgent"), std::string::npos);
    EXPECT_EQ(table.Of(0x07030002), Severity::Alarm);    // the bad entry changed nothing
    EXPECT_EQ(table.Of(0x07040004), Severity::Critical); // nor this one
    EXPECT_EQ(table.Of(0x07030003), Severity::Info);     // the good one counts
}

TEST(SeverityTableTest, NamesRoundTrip) {
    for (const Severity s : {Severity::Info, Severity::Alarm, Severity::Critical})
        EXPECT_EQ(ParseSeverityName(SeverityName(s)), s);
    EXPECT_EQ(ParseSeverityName("Critical"), Severity::Critical);
    // An unknown name gives an empty result, not a default severity.
    EXPECT_FALSE(ParseSeverityName("high"));
}

} // namespace
