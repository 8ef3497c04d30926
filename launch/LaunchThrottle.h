// Bounds the automatic launches of the monitoring program, so that a DVR that reports without
// pause, or thousands of DVRs reporting at once, cannot start thousands of programs.
//
// - One DVR (its report's address and port) gets at most one launch per interval; events within
//   the interval are skipped. Interval 0 launches for every event.
// - Over all DVRs at most kStartsPerSecond launches start in any one second; more wait in order
//   in a queue of kQueueCapacity places, and beyond that they are dropped.
// - A queued launch counts against its DVR's interval from the moment it is queued, so a DVR
//   holds at most one queue place per interval.
// Skipped and dropped launches are counted per DVR; ShouldLog says when to tell them.
//
// Times are milliseconds of one steady clock, passed in by the caller; nothing here reads a
// clock or arms a timer. The caller starts what Offer says StartNow, and arms one single-shot
// timer for NextDueMs() to start what TakeDue() then hands back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// A DVR as its reports name it: the IPv4 address (dotted order, first byte highest) and port.
using DvrKey = std::uint64_t;
DvrKey MakeDvrKey(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

enum class LaunchDecision {
    StartNow, // start it now
    Queued,   // kept; TakeDue hands it back when its start is allowed
    Skipped,  // the DVR had a launch within its interval
    Dropped,  // the queue is full
};

// The decisions on DVR keys; CLaunchThrottle below adds the queued payloads.
class CLaunchPacing {
public:
    static constexpr int kStartsPerSecond = 4;
    static constexpr std::size_t kQueueCapacity = 64;
    // Beyond this many DVRs the state of those quiet for longer than the interval is pruned, and
    // if that is not enough, that of the longest quiet ones: their counters restart at zero and
    // their next event may launch early, still under the overall rate.
    static constexpr std::size_t kMaxTrackedDvrs = 10'000;
    // The log period when the interval is 0.
    static constexpr std::int64_t kLogPeriodWithoutIntervalMs = 60'000;

    explicit CLaunchPacing(std::int64_t intervalMs = 0) : m_nIntervalMs(intervalMs) {}
    // A new interval applies from the next event on.
    void SetIntervalMs(std::int64_t intervalMs) { m_nIntervalMs = intervalMs; }
    std::int64_t IntervalMs() const { return m_nIntervalMs; }

    LaunchDecision Offer(DvrKey key, std::int64_t nowMs);
    // How many queued launches may start at nowMs; they are counted as started.
    std::size_t TakeDueCount(std::int64_t nowMs);
    // When the first queued launch may start (possibly already past); none with an empty queue.
    std::optional<std::int64_t> NextDueMs() const;
    std::size_t QueuedCount() const { return m_nQueued; }

    std::uint64_t Skipped(DvrKey key) const;
    std::uint64_t Dropped(DvrKey key) const;
    // True at the first call for a DVR, then again once a log period (the interval, or
    // kLogPeriodWithoutIntervalMs when it is 0) has passed since the last true: the caller logs
    // that DVR's counters then, not every skipped or dropped event.
    bool ShouldLog(DvrKey key, std::int64_t nowMs);
    std::size_t TrackedDvrs() const { return m_Dvrs.size(); }

private:
    struct DvrState {
        std::optional<std::int64_t> lastAcceptedMs; // started or queued
        std::optional<std::int64_t> lastLogMs;
        std::int64_t lastSeenMs = 0;
        std::uint64_t skipped = 0;
        std::uint64_t dropped = 0;
    };

    DvrState& State(DvrKey key, std::int64_t nowMs);
    void Prune(std::int64_t nowMs);
    bool StartAllowed(std::int64_t nowMs) const;
    void RecordStart(std::int64_t nowMs);
    std::int64_t LogPeriodMs() const;

    std::int64_t m_nIntervalMs;
    std::unordered_map<DvrKey, DvrState> m_Dvrs;
    // The last kStartsPerSecond start times, oldest at m_nOldestStart; a start is allowed when
    // the oldest of them is at least a second old.
    std::array<std::int64_t, kStartsPerSecond> m_StartTimes{};
    std::size_t m_nStartsRecorded = 0;
    std::size_t m_nOldestStart = 0;
    std::size_t m_nQueued = 0;
};

// CLaunchPacing with the launches it queues: Payload is whatever the caller needs to start one.
template <class Payload> class CLaunchThrottle : private CLaunchPacing {
public:
    using CLaunchPacing::CLaunchPacing;
    using CLaunchPacing::Dropped;
    using CLaunchPacing::IntervalMs;
    using CLaunchPacing::kMaxTrackedDvrs;
    using CLaunchPacing::kQueueCapacity;
    using CLaunchPacing::kStartsPerSecond;
    using CLaunchPacing::NextDueMs;
    using CLaunchPacing::QueuedCount;
    using CLaunchPacing::SetIntervalMs;
    using CLaunchPacing::ShouldLog;
    using CLaunchPacing::Skipped;
    using CLaunchPacing::TrackedDvrs;

    // The payload is kept only when the decision is Queued.
    LaunchDecision Offer(DvrKey key, std::int64_t nowMs, Payload payload) {
        const LaunchDecision decision = CLaunchPacing::Offer(key, nowMs);
        if (decision == LaunchDecision::Queued)
            m_Queue.push_back(std::move(payload));
        return decision;
    }

    // The queued launches that may start at nowMs, in the order they were offered.
    std::vector<Payload> TakeDue(std::int64_t nowMs) {
        const std::size_t n = TakeDueCount(nowMs);
        std::vector<Payload> due;
        due.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            due.push_back(std::move(m_Queue.front()));
            m_Queue.pop_front();
        }
        return due;
    }

private:
    std::deque<Payload> m_Queue;
};
