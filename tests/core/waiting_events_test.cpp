// The waiting popups' numbers against a plain list of them.
#include "popup/WaitingEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Acknowledged events leave the queue wherever they wait (a list of numbers, or every number
// up to one); the rest still come out newest first, repeats and numbers going back included.
TEST(WaitingEventsTest, AcknowledgedNumbersLeaveTheQueue) {
    std::mt19937_64 random(11);
    for (int round = 0; round < 200; ++round) {
        CWaitingEvents waiting;
        std::vector<std::uint64_t> reference;
        std::uint64_t next = 1;
        for (int i = 0; i < 60; ++i) {
            const auto roll = random() % 10;
            const std::uint64_t seq = roll == 0 ? next + random() % 4 : roll == 1 ? next - 1 : next;
            next = seq + 1;
            waiting.PushBack(seq);
            reference.push_back(seq);
        }
        if (round % 2 == 0) {
            std::vector<std::uint64_t> gone;
            for (std::uint64_t seq = 0; seq <= next; ++seq) {
                if (random() % 3 == 0)
                    gone.push_back(seq);
            }
            waiting.Remove(gone);
            std::erase_if(reference, [&](std::uint64_t seq) {
                return std::binary_search(gone.begin(), gone.end(), seq);
            });
        } else {
            const std::uint64_t last = random() % (next + 2);
            waiting.RemoveUpTo(last);
            std::erase_if(reference, [last](std::uint64_t seq) { return seq <= last; });
        }
        ASSERT_EQ(waiting.Size(), reference.size()) << "round " << round;
        while (!reference.empty()) {
            ASSERT_EQ(waiting.Back(), reference.back()) << "round " << round;
            waiting.PopBack();
            reference.pop_back();
        }
        EXPECT_TRUE(waiting.Empty());
    }
}
