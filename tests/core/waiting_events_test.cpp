// The waiting popups' numbers against a plain list of them.
#include "popup/WaitingEvents.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

TEST(WaitingEventsTest, TakesNewestFirstAcrossRunsAndGaps) {
    // Runs of consecutive numbers, gaps, a repeat and a number going back: whatever comes
    // in, the newest comes out first.
    CWaitingEvents waiting;
    std::vector<std::uint64_t> reference;
    std::mt19937_64 random(7);
    std::uint64_t next = 1;
    for (int step = 0; step < 20000; ++step) {
        const auto roll = random() % 10;
        if (roll < 6) {
            const std::uint64_t seq = roll == 0 ? next + random() % 5 : roll == 1 ? next - 1 : next;
            next = seq + 1;
            waiting.PushBack(seq);
            reference.push_back(seq);
        } else if (!reference.empty()) {
            ASSERT_EQ(waiting.Back(), reference.back()) << "step " << step;
            waiting.PopBack();
            reference.pop_back();
        }
        ASSERT_EQ(waiting.Size(), reference.size());
        ASSERT_EQ(waiting.Empty(), reference.empty());
    }
    waiting.Clear();
    EXPECT_TRUE(waiting.Empty());
    waiting.PushBack(5);
    EXPECT_EQ(waiting.Back(), 5u);
}
