/*
 * Checks how the notify mode, the presence of a notification server and the size of a span become
 * a plan: a number of desktop notifications and whether popups appear. The mode cases each use a
 * fresh policy, so earlier calls cannot affect them. The flood tests reuse one policy, because it
 * remembers how much of the allowance the current window has used.
 */
#include "receiver/NotifyPolicy.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase {
    const char* name;
    NotifyMode mode;
    bool desktopAvailable;
    std::size_t expectedDesktop; // of a span of 3
    bool expectedPopups;
};

class NotifyPolicyPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(NotifyPolicyPlanTest, ModeAndServerDecideHowASpanIsTold) {
    const PlanCase& c = GetParam();
    CNotifyPolicy policy;
    const NotifyPlan plan = policy.Plan(c.mode, c.desktopAvailable, 3, 10'000);
    EXPECT_EQ(plan.desktopCount, c.expectedDesktop);
    EXPECT_EQ(plan.popups, c.expectedPopups);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NotifyPolicyPlanTest,
    testing::Values(PlanCase{"PopupOnly", NotifyMode::Popup, true, 0, true},
                    PlanCase{"DesktopWithServer", NotifyMode::Desktop, true, 3, false},
                    // Until a notification server answers, popups stand in.
                    PlanCase{"DesktopWithoutServer", NotifyMode::Desktop, false, 0, true},
                    PlanCase{"BothWithServer", NotifyMode::Both, true, 3, true},
                    PlanCase{"BothWithoutServer", NotifyMode::Both, false, 0, true}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(NotifyPolicyTest, AFloodGetsTenDesktopNotificationsASecondAcrossSpans) {
    CNotifyPolicy policy;
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, true, 4, 1'000).desktopCount, 4u);
    // The first call used 4 of the ten, so 6 of these 100 get through and none remain at 1'999. At
    // 2'000 a full 1'000 ms have passed since the first call.
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, true, 100, 1'500).desktopCount, 6u);
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, true, 5, 1'999).desktopCount, 0u);
    // The rest of the flood stays in the list: no popups stand in for the desktop's limit.
    EXPECT_FALSE(policy.Plan(NotifyMode::Desktop, true, 5, 1'999).popups);
    // A second after the window began, ten more.
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, true, 100, 2'000).desktopCount, 10u);
}

TEST(NotifyPolicyTest, SpansWithoutAServerDoNotUseTheDesktopsAllowance) {
    CNotifyPolicy policy;
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, false, 50, 1'000).desktopCount, 0u);
    // Had the 50 counted at 1'000, this call in the same second would get none.
    EXPECT_EQ(policy.Plan(NotifyMode::Desktop, true, 50, 1'100).desktopCount, 10u);
}

TEST(NotifyPolicyTest, AnEmptySpanIsToldNothing) {
    CNotifyPolicy policy;
    // With a span of 3, this mode and server give both kinds, so the empty span alone silences
    // them.
    const NotifyPlan plan = policy.Plan(NotifyMode::Both, true, 0, 1'000);
    EXPECT_EQ(plan.desktopCount, 0u);
    EXPECT_FALSE(plan.popups);
}

} // namespace
