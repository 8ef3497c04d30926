#include "launch/LaunchThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The source of most offers; Source(n) makes others.
constexpr PeerKey kSource = 0x7f000001;

PeerKey Source(int n) {
    return MakePeerKey({10, 1, 0, static_cast<std::uint8_t>(n)});
}

struct OfferAt {
    std::int64_t atMs;
    DvrKey key;
    PeerKey peer = kSource;
};

DvrKey Dvr(int n) {
    return MakeDvrKey({192, 168, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
                      8080);
}

// Offers of one DVR every stepMs from fromMs up to (not including) toMs.
std::vector<OfferAt> Every(int dvr, std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs,
                           PeerKey peer = kSource) {
    std::vector<OfferAt> offers;
    for (std::int64_t t = fromMs; t < toMs; t += stepMs)
        offers.push_back({t, Dvr(dvr), peer});
    return offers;
}

// One source naming a new DVR (from firstDvr on) in every report, every stepMs.
std::vector<OfferAt> NewDvrs(PeerKey peer, int firstDvr, std::int64_t fromMs, std::int64_t toMs,
                             std::int64_t stepMs) {
    std::vector<OfferAt> offers;
    int dvr = firstDvr;
    for (std::int64_t t = fromMs; t < toMs; t += stepMs)
        offers.push_back({t, Dvr(dvr++), peer});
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

// What became of every offer when run as the program runs them.
struct Outcome {
    static constexpr std::int64_t kNever = -1;
    std::vector<LaunchDecision> decisions; // per offer
    std::vector<bool> displaced;           // per offer: queued, then its place went to another
    std::vector<std::int64_t> startMs;     // per offer, kNever when it did not start
    std::vector<int> startOrder;           // offer indices in the order they started
    std::vector<std::int64_t> startTimes;  // in the order they started
    std::size_t maxQueued = 0;
    std::size_t endQueued = 0;
};

// Runs the offers against a fake clock as the program does: what Offer says StartNow starts at
// once, and one timer, armed for NextDueMs, starts what TakeDue hands back.
Outcome RunOffers(CLaunchThrottle<int>& throttle, const std::vector<OfferAt>& offers) {
    Outcome out;
    out.decisions.resize(offers.size());
    out.displaced.resize(offers.size());
    out.startMs.assign(offers.size(), Outcome::kNever);
    auto start = [&](int n, std::int64_t at) {
        out.startMs[static_cast<std::size_t>(n)] = at;
        out.startOrder.push_back(n);
        out.startTimes.push_back(at);
    };
    auto runTimerUntil = [&](std::int64_t limitMs, std::int64_t nowMs) {
        while (const auto due = throttle.NextDueMs()) {
            if (*due > limitMs)
                break;
            const std::int64_t at = std::max(*due, nowMs);
            const std::vector<int> started = throttle.TakeDue(at);
            EXPECT_FALSE(started.empty()) << "timer fired at " << at << " for nothing";
            if (started.empty())
                return;
            for (const int n : started)
                start(n, at);
        }
    };
    std::int64_t now = 0;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        runTimerUntil(offers[i].atMs, now);
        now = offers[i].atMs;
        const auto offered =
            throttle.Offer(offers[i].key, offers[i].peer, now, static_cast<int>(i));
        out.decisions[i] = offered.decision;
        if (offered.displaced) {
            const auto n = static_cast<std::size_t>(*offered.displaced);
            EXPECT_EQ(out.decisions[n], LaunchDecision::Queued);
            EXPECT_NE(offers[n].peer, offers[i].peer) << "a source displaced its own launch";
            EXPECT_EQ(offered.displacedDvr, offers[n].key);
            out.displaced[n] = true;
        }
        if (offered.decision == LaunchDecision::StartNow)
            start(static_cast<int>(i), now);
        out.maxQueued = std::max(out.maxQueued, throttle.QueuedCount());
    }
    runTimerUntil(std::numeric_limits<std::int64_t>::max(), now);
    out.endQueued = throttle.QueuedCount();
    return out;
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

TEST_P(LaunchThrottleScenario, KeepsEveryBound) {
    const Scenario& s = GetParam();
    CLaunchThrottle<int> throttle(s.intervalMs);
    const std::vector<OfferAt> offers = s.offers();
    const Outcome out = RunOffers(throttle, offers);
    EXPECT_EQ(out.endQueued, 0u);

    EXPECT_EQ(out.startTimes.size(), s.started);
    EXPECT_EQ(out.maxQueued, s.maxQueued);
    ASSERT_FALSE(out.startTimes.empty());
    EXPECT_EQ(out.startTimes.back(), s.lastStartMs);
    // Never a fifth start within one second.
    for (std::size_t i = 0; i + 4 < out.startTimes.size(); ++i)
        ASSERT_GE(out.startTimes[i + 4] - out.startTimes[i], 1000)
            << "starts " << i << " to " << i + 4;
    // Each source's launches start in the order its events came.
    std::map<PeerKey, int> lastStarted;
    for (const int n : out.startOrder) {
        const PeerKey peer = offers[static_cast<std::size_t>(n)].peer;
        if (const auto it = lastStarted.find(peer); it != lastStarted.end()) {
            ASSERT_LT(it->second, n) << "offer " << n << " overtook " << it->second;
        }
        lastStarted[peer] = n;
    }
    // One launch per DVR and interval, counting queued ones from when they were queued; a
    // launch that lost its place does not count.
    std::map<DvrKey, std::vector<std::int64_t>> accepted;
    std::set<DvrKey> keys;
    for (std::size_t i = 0; i < offers.size(); ++i) {
        keys.insert(offers[i].key);
        if ((out.decisions[i] == LaunchDecision::StartNow ||
             out.decisions[i] == LaunchDecision::Queued) &&
            !out.displaced[i])
            accepted[offers[i].key].push_back(offers[i].atMs);
    }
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
        throttle.Offer(Dvr(n), kSource, 0, n);
    EXPECT_EQ(throttle.Dropped(Dvr(67)), 0u);
    EXPECT_EQ(throttle.Dropped(Dvr(68)), 1u);
    EXPECT_EQ(throttle.Dropped(Dvr(99)), 1u);
    // A second later four queued launches start and free their places. A dropped launch does
    // not count against its DVR's interval, a queued one does.
    EXPECT_EQ(throttle.TakeDue(1'000).size(), 4u);
    EXPECT_EQ(throttle.Offer(Dvr(68), kSource, 1'000, 68).decision, LaunchDecision::Queued);
    EXPECT_EQ(throttle.Offer(Dvr(67), kSource, 1'000, 67).decision, LaunchDecision::Skipped);
}

// A sender floods with a new DVR address in every report (20 a second, so every one passes its
// DVR's interval); reports from another source at 5 s must still launch, in their turn.
TEST(LaunchThrottle, AFloodingSourceLeavesOthersTheirTurn) {
    struct FairCase {
        const char* name;
        std::vector<OfferAt> others; // from Source(1)
        // When each of them starts. The flood's starts come at 0, 50, 100 and 150 ms of every
        // second; a waiting source takes every second one of them.
        std::vector<std::int64_t> startsMs;
    };
    std::vector<OfferAt> eight;
    for (int dvr = 1; dvr <= 8; ++dvr)
        eight.push_back({5'000, Dvr(dvr), Source(1)});
    const FairCase cases[] = {
        {"OneDvrBehindTheFlood", {{5'000, Dvr(1), Source(1)}}, {5'100}},
        {"EightDvrsTakeTurnsWithTheFlood",
         eight,
         {5'100, 6'000, 6'100, 7'000, 7'100, 8'000, 8'100, 9'000}},
        // The flood's queue drains until 25 s.
        {"WhileTheFloodsQueueDrains", {{20'000, Dvr(1), Source(1)}}, {20'100}},
        {"AfterTheQueueDrained", {{30'000, Dvr(1), Source(1)}}, {30'000}},
    };
    for (const FairCase& c : cases) {
        SCOPED_TRACE(c.name);
        CLaunchThrottle<int> throttle(10'000);
        const std::vector<OfferAt> offers =
            Merge({NewDvrs(kSource, 1'000, 0, 10'000, 50), c.others});
        const Outcome out = RunOffers(throttle, offers);
        std::vector<std::int64_t> starts;
        std::uint64_t dropped = 0;
        for (std::size_t i = 0; i < offers.size(); ++i) {
            if (offers[i].peer == Source(1)) {
                starts.push_back(out.startMs[i]);
                dropped += throttle.Dropped(offers[i].key);
            }
        }
        EXPECT_EQ(starts, c.startsMs);
        EXPECT_EQ(dropped, 0u);
        EXPECT_EQ(out.endQueued, 0u);
    }
}

// Two sources flooding at different rates get the same share of the starts.
TEST(LaunchThrottle, FloodingSourcesShareTheRate) {
    CLaunchThrottle<int> throttle(10'000);
    const std::vector<OfferAt> offers =
        Merge({NewDvrs(kSource, 1'000, 0, 10'000, 50), NewDvrs(Source(1), 5'000, 0, 10'000, 100)});
    const Outcome out = RunOffers(throttle, offers);
    std::map<PeerKey, int> starts;
    for (const int n : out.startOrder)
        ++starts[offers[static_cast<std::size_t>(n)].peer];
    // 4 in the first second, 4 a second up to 10 s, then the full queue.
    EXPECT_EQ(starts[kSource] + starts[Source(1)], 4 + 36 + 64);
    EXPECT_LE(std::abs(starts[kSource] - starts[Source(1)]), 2)
        << starts[kSource] << " and " << starts[Source(1)];
    EXPECT_EQ(out.maxQueued, CLaunchPacing::kQueueCapacity);
}

// A launch that loses its place to another source's is counted as dropped for its DVR and, as
// a dropped one, does not hold the DVR's interval; a source that holds the most places already
// cannot take more from a full queue.
TEST(LaunchThrottle, ALaunchThatLosesItsPlaceIsDropped) {
    CLaunchThrottle<int> throttle(30'000);
    for (int n = 0; n < 4 + 64; ++n)
        ASSERT_NE(throttle.Offer(Dvr(n), kSource, 0, n).decision, LaunchDecision::Dropped);
    const auto taken = throttle.Offer(Dvr(500), Source(1), 0, 500);
    EXPECT_EQ(taken.decision, LaunchDecision::Queued);
    ASSERT_TRUE(taken.displaced);
    EXPECT_EQ(*taken.displaced, 67); // the newest of the source holding the most
    EXPECT_EQ(taken.displacedDvr, Dvr(67));
    EXPECT_EQ(throttle.Dropped(Dvr(67)), 1u);
    EXPECT_EQ(throttle.QueuedCount(Source(1)), 1u);
    EXPECT_EQ(throttle.QueuedCount(kSource), 63u);

    const auto refused = throttle.Offer(Dvr(600), kSource, 0, 600);
    EXPECT_EQ(refused.decision, LaunchDecision::Dropped);
    EXPECT_FALSE(refused.displaced);
    EXPECT_EQ(throttle.Dropped(Dvr(600)), 1u);

    // The sources take turns: the one that came later starts second.
    EXPECT_EQ(throttle.TakeDue(1'000), (std::vector<int>{4, 500, 5, 6}));
    EXPECT_EQ(throttle.Offer(Dvr(67), kSource, 1'000, 67).decision, LaunchDecision::Queued);
    EXPECT_EQ(throttle.Offer(Dvr(66), kSource, 1'000, 66).decision, LaunchDecision::Skipped);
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
            kSource, now, n);
        if (n % 100 == 0) {
            throttle.Offer(chatty, kSource, now, -1);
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
