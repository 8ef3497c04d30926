// The clock the program reads: the system's in its units, and a test's in its place while it
// lives.
#include "base/Clock.h"
#include "mock/MockClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

TEST(ClockTest, SystemClockIsTheTimeOfDayInMilliseconds) {
    const std::int64_t seconds = std::time(nullptr);
    EXPECT_NEAR(double(CClock::WallMs()), double(seconds) * 1000, 5000);

    const std::int64_t before = CClock::MonotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t passed = CClock::MonotonicMs() - before;
    EXPECT_GE(passed, 19);
    EXPECT_LT(passed, 5000);

    // A deadline already past fires at once; one beyond what a timer can hold waits as long
    // as it can.
    EXPECT_EQ(CClock::TimerMs(-5), 0);
    EXPECT_EQ(CClock::TimerMs(1500), 1500);
    EXPECT_EQ(CClock::TimerMs(std::int64_t{INT_MAX} + 1), INT_MAX);
}

TEST(ClockTest, MockClockStandsInWhileItLives) {
    const std::int64_t systemWall = CClock::WallMs();
    {
        CMockClock clock;
        EXPECT_EQ(CClock::WallMs(), CMockClock::kStartWallMs);
        const std::int64_t start = CClock::MonotonicMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(CClock::MonotonicMs(), start);
        clock.Advance(4000);
        EXPECT_EQ(CClock::WallMs(), CMockClock::kStartWallMs + 4000);
        EXPECT_EQ(CClock::MonotonicMs(), start + 4000);
        // Its timers look again within a millisecond, however far the deadline.
        EXPECT_EQ(CClock::TimerMs(4000), 1);
        EXPECT_EQ(CClock::TimerMs(-1), 0);
    }
    EXPECT_NEAR(double(CClock::WallMs()), double(systemWall), 5000);
    EXPECT_EQ(CClock::TimerMs(4000), 4000);
}
