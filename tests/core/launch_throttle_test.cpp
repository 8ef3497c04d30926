#include "launch/LaunchThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

struct OfferAt {
    std::int64_t atMs;
    DvrKey key;
};

DvrKey Dvr(int n) {
    return MakeDvrKey({192, 168, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
                      8080);
}

// Offers of one DVR every stepMs from fromMs up to (not including) toMs.
std::vector<OfferAt> Every(int dvr, std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs) {
    std::vector<OfferAt> offers;
    for (std::int64_t t = fromMs; t < toMs; t += stepMs)
        offers.push_back({t, Dvr(dvr)});
    return offers;
}

std::vector<OfferAt> Merge(std::vector<std::vector<OfferAt>> parts) {
    std::vector<OfferAt> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const OfferAt& a, const OfferAt& b) { return a.atMs < b.atMs; });
    return all;
}

struct Scenario {
    const char* name;
    std::int64_t intervalMs;
    std::function<std::vector<OfferAt>()> offers;
    std::size_t started;
    std::uint64_t skipped;
    std::uint64_t dropped;
    std::size_t maxQueued;
    std::int64_t lastStartMs;
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class LaunchThrottleScenario : public ::testing::TestWithParam<Scenario> {};

// Runs the offers against a fake clock as the program does: what Offer says StartNow starts at
// once, and one timer, armed for NextDueMs, starts what TakeDue hands back.
TEST_P(LaunchThrottleScenario, KeepsEveryBound) {
    const Scenario& s = GetParam();
    CLaunchThrottle<int> throttle(s.intervalMs);
    std::vector<std::int64_t> startTimes;
    std::vector<int> startOrder;
    std::map<DvrKey, std::vector<std::int64_t>> accepted;
    std::set<DvrKey> keys;
    std::size_t maxQueued = 0;

    auto runTimerUntil = [&](std::int64_t limitMs, std::int64_t nowMs) {
        while (const auto due = throttle.NextDueMs()) {
            if (*due > limitMs)
                break;
            const std::int64_t at = std::max(*due, nowMs);
            const std::vector<int> started = throttle.TakeDue(at);
            ASSERT_FALSE(started.empty()) << "timer fired at " << at << " for nothing";
            for (const int n : started) {
                startTimes.push_back(at);
                startOrder.push_back(n);
            }
        }
    };

    const std::vector<OfferAt> offers = s.offers();
    std::int64_t now = 0;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        runTimerUntil(offers[i].atMs, now);
        now = offers[i].atMs;
        keys.insert(offers[i].key);
        const LaunchDecision d = throttle.Offer(offers[i].key, now, static_cast<int>(i));
        if (d == LaunchDecision::StartNow) {
            startTimes.push_back(now);
            startOrder.push_back(static_cast<int>(i));
        }
        if (d == LaunchDecision::StartNow || d == LaunchDecision::Queued)
            accepted[offers[i].key].push_back(now);
        maxQueued = std::max(maxQueued, throttle.QueuedCount());
    }
    runTimerUntil(std::numeric_limits<std::int64_t>::max(), now);
    EXPECT_EQ(throttle.QueuedCount(), 0u);

    EXPECT_EQ(startTimes.size(), s.started);
    EXPECT_EQ(maxQueued, s.maxQueued);
    ASSERT_FALSE(startTimes.empty());
    EXPECT_EQ(startTimes.back(), s.lastStartMs);
    // Never a fifth start within one second.
    for (std::size_t i = 0; i + 4 < startTimes.size(); ++i)
        ASSERT_GE(startTimes[i + 4] - startTimes[i], 1000) << "starts " << i << " to " << i + 4;
    // Launches start in the order their events came.
    EXPECT_TRUE(std::is_sorted(startOrder.begin(), startOrder.end()));
    // One launch per DVR and interval, counting queued ones from when they were queued.
    for (const auto& [key, times] : accepted)
        for (std::size_t i = 1; i < times.size(); ++i)
            ASSERT_GE(times[i] - times[i - 1], s.intervalMs);
    std::uint64_t skipped = 0;
    std::uint64_t dropped = 0;
    for (const DvrKey key : keys) {
        skipped += throttle.Skipped(key);
        dropped += throttle.Dropped(key);
    }
    EXPECT_EQ(skipped, s.skipped);
    EXPECT_EQ(dropped, s.dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, LaunchThrottleScenario,
    ::testing::Values(
        Scenario{"OneDvrChatteringLaunchesOncePerInterval", 10'000,
                 [] { return Every(1, 0, 60'000, 100); }, 6, 594, 0, 0, 50'000},
        Scenario{"TwoDvrsEachOncePerInterval", 5'000,
                 [] {
                     return Merge({Every(1, 0, 20'000, 1'000), Every(2, 0, 20'000, 1'000)});
                 },
                 8, 32, 0, 0, 15'000},
        Scenario{"TwoThousandDvrsInOneBurst", 30'000,
                 [] {
                     std::vector<OfferAt> offers;
                     for (int n = 0; n < 2'000; ++n)
                         offers.push_back({0, Dvr(n)});
                     return offers;
                 },
                 // 4 at once, 64 wait and start 4 a second, the other 1,932 are dropped.
                 68, 0, 1'932, 64, 16'000},
        Scenario{"IntervalZeroLaunchesEveryEventAtTheRate", 0,
                 [] { return Every(1, 0, 30'000, 300); }, 100, 0, 0, 0, 29'700},
        Scenario{"IntervalZeroBurstStillQueuesAndDrops", 0,
                 [] {
                     std::vector<OfferAt> offers(100, OfferAt{0, Dvr(1)});
                     return offers;
                 },
                 68, 0, 32, 64, 16'000},
        Scenario{"ChatteringDvrHoldsOneQueuePlace", 10'000,
                 [] {
                     return Merge({Every(1, 0, 1, 1), Every(2, 0, 1, 1), Every(3, 0, 1, 1),
                                   Every(4, 0, 1, 1), Every(5, 0, 2'000, 10)});
                 },
                 // Dvr 5 is queued behind the first four, starts after a second and is skipped
                 // meanwhile instead of filling the queue.
                 5, 199, 0, 1, 1'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchThrottle, DroppedLaunchesAreCountedForTheirDvr) {
    CLaunchThrottle<int> throttle(30'000);
    for (int n = 0; n < 100; ++n)
        throttle.Offer(Dvr(n), 0, n);
    EXPECT_EQ(throttle.Dropped(Dvr(67)), 0u);
    EXPECT_EQ(throttle.Dropped(Dvr(68)), 1u);
    EXPECT_EQ(throttle.Dropped(Dvr(99)), 1u);
    // A second later four queued launches start and free their places. A dropped launch does
    // not count against its DVR's interval, a queued one does.
    EXPECT_EQ(throttle.TakeDue(1'000).size(), 4u);
    EXPECT_EQ(throttle.Offer(Dvr(68), 1'000, 68), LaunchDecision::Queued);
    EXPECT_EQ(throttle.Offer(Dvr(67), 1'000, 67), LaunchDecision::Skipped);
}

TEST(LaunchThrottle, LogsOncePerDvrAndPeriod) {
    struct Step {
        std::int64_t atMs;
        int dvr;
        bool log;
    };
    struct LogCase {
        const char* name;
        std::int64_t intervalMs;
        std::vector<Step> steps;
    };
    const LogCase cases[] = {
        {"PeriodIsTheInterval",
         10'000,
         {{0, 1, true},
          {5'000, 1, false},
          {5'000, 2, true},
          {9'999, 1, false},
          {10'000, 1, true},
          {14'000, 2, false},
          {15'000, 2, true},
          {19'999, 1, false}}},
        {"IntervalZeroLogsOncePerMinute",
         0,
         {{0, 1, true}, {1'000, 1, false}, {59'999, 1, false}, {60'000, 1, true}}},
    };
    for (const LogCase& c : cases) {
        CLaunchThrottle<int> throttle(c.intervalMs);
        for (const Step& step : c.steps)
            EXPECT_EQ(throttle.ShouldLog(Dvr(step.dvr), step.atMs), step.log)
                << c.name << " at " << step.atMs << " dvr " << step.dvr;
    }
}

// Reports may name any address and port: the per-DVR state stays bounded, and a DVR that is
// still reporting keeps its interval while one-off DVRs come and go around it.
TEST(LaunchThrottle, StateStaysBoundedAndKeepsTheActiveDvrs) {
    CLaunchThrottle<int> throttle(60'000);
    const DvrKey chatty = MakeDvrKey({10, 9, 9, 9}, 1);
    std::size_t maxTracked = 0;
    std::uint64_t chattyOffers = 0;
    for (int n = 0; n < 50'000; ++n) {
        const std::int64_t now = n; // a new DVR every millisecond
        throttle.Offer(
            MakeDvrKey({172, 16, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
                       static_cast<std::uint16_t>(n >> 16)),
            now, n);
        if (n % 100 == 0) {
            throttle.Offer(chatty, now, -1);
            ++chattyOffers;
        }
        throttle.TakeDue(now);
        maxTracked = std::max(maxTracked, throttle.TrackedDvrs());
    }
    EXPECT_LE(maxTracked, CLaunchPacing::kMaxTrackedDvrs);
    EXPECT_EQ(throttle.Skipped(chatty), chattyOffers - 1);
}

TEST(LaunchThrottle, DvrKeyTellsAddressAndPortApart) {
    EXPECT_NE(MakeDvrKey({10, 0, 0, 1}, 80), MakeDvrKey({10, 0, 0, 1}, 81));
    EXPECT_NE(MakeDvrKey({10, 0, 0, 1}, 80), MakeDvrKey({10, 0, 1, 0}, 80));
    EXPECT_NE(MakeDvrKey({0, 0, 0, 1}, 0), MakeDvrKey({0, 0, 0, 0}, 1));
    EXPECT_EQ(MakeDvrKey({10, 0, 0, 1}, 80), MakeDvrKey({10, 0, 0, 1}, 80));
}

} // namespace
