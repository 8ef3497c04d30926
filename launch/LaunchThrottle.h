// Bounds the automatic launches of the monitoring program, so that a DVR that reports without
// pause, or thousands of DVRs reporting at once, cannot start thousands of programs.
//
// - One DVR (its report's address and port) gets at most one launch per interval; events within
//   the interval are skipped. Interval 0 launches for every event.
// - Over all DVRs at most kStartsPerSecond launches start in any one second; more wait in a
//   queue of kQueueCapacity places, and beyond that they are dropped.
// - A queued launch counts against its DVR's interval from the moment it is queued, so a DVR
//   holds at most one queue place per interval.
// - The queue is shared fairly between the sources of the reports (the connection's peer
//   address, which a sender cannot choose as freely as the DVR address its reports name):
//   the sources with launches waiting take turns, one start each, and each source's launches
//   start in the order they came. A source that finds the queue full takes the place of the
//   newest launch of the source holding the most places, when that source holds more than it
//   does; otherwise its own launch is dropped. So a sender that floods with ever new DVR
//   addresses delays another source's launch by at most one start of its own.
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
// The source of a report: its connection's peer IPv4 address, first byte highest.
using PeerKey = std::uint32_t;
PeerKey MakePeerKey(const std::array<std::uint8_t, 4>& address);

enum class LaunchDecision {
    StartNow, // start it now
    Queued,   // kept; TakeDue hands it back when its start is allowed
    Skipped,  // the DVR had a launch within its interval
    Dropped,  // the queue is full, and the source holds its share of it
};

// Names a queued launch between CLaunchPacing and the caller that keeps its payload.
using LaunchTicket = std::uint64_t;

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

    struct Outcome {
        LaunchDecision decision = LaunchDecision::Dropped;
        LaunchTicket ticket = 0; // when Queued: what TakeDueTickets hands back for it
        // When Queued into a full queue: the launch of another source dropped to make room.
        std::optional<LaunchTicket> displaced;
        DvrKey displacedDvr = 0;
    };

    explicit CLaunchPacing(std::int64_t intervalMs = 0) : m_nIntervalMs(intervalMs) {}
    // A new interval applies from the next event on.
    void SetIntervalMs(std::int64_t intervalMs) { m_nIntervalMs = intervalMs; }
    std::int64_t IntervalMs() const { return m_nIntervalMs; }

    Outcome Offer(DvrKey key, PeerKey peer, std::int64_t nowMs);
    // The queued launches that may start at nowMs, in the order they start; they are counted
    // as started.
    std::vector<LaunchTicket> TakeDueTickets(std::int64_t nowMs);
    // When the first queued launch may start (possibly already past); none with an empty queue.
    std::optional<std::int64_t> NextDueMs() const;
    std::size_t QueuedCount() const { return m_nQueued; }
    std::size_t QueuedCount(PeerKey peer) const;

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
    struct Waiting {
        LaunchTicket ticket;
        DvrKey dvr;
        // The DVR's last accepted launch before this one: a displaced launch does not count
        // against the interval, as a dropped one does not.
        std::optional<std::int64_t> previousAcceptedMs;
    };

    DvrState& State(DvrKey key, std::int64_t nowMs);
    void Prune(std::int64_t nowMs);
    bool StartAllowed(std::int64_t nowMs) const;
    void RecordStart(std::int64_t nowMs);
    std::int64_t LogPeriodMs() const;
    // Drops the newest launch of the source holding the most places, if it holds more than
    // peer; false when peer holds its share already.
    bool DisplaceFor(PeerKey peer, Outcome& outcome);

    std::int64_t m_nIntervalMs;
    std::unordered_map<DvrKey, DvrState> m_Dvrs;
    // The last kStartsPerSecond start times, oldest at m_nOldestStart; a start is allowed when
    // the oldest of them is at least a second old.
    std::array<std::int64_t, kStartsPerSecond> m_StartTimes{};
    std::size_t m_nStartsRecorded = 0;
    std::size_t m_nOldestStart = 0;
    // The queue: each source's launches in the order they came, and the sources that have
    // some in the order of their turns (the next to start first). Both hold only sources with
    // launches waiting, so they are bounded by kQueueCapacity.
    std::unordered_map<PeerKey, std::deque<Waiting>> m_Waiting;
    std::deque<PeerKey> m_Turns;
    std::size_t m_nQueued = 0;
    LaunchTicket m_nNextTicket = 1;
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

    struct Offered {
        LaunchDecision decision;
        // A queued launch of another source, dropped to make room for this one: its payload,
        // and its DVR, which counts it as dropped.
        std::optional<Payload> displaced;
        DvrKey displacedDvr = 0;
    };

    // The payload is kept only when the decision is Queued.
    Offered Offer(DvrKey key, PeerKey peer, std::int64_t nowMs, Payload payload) {
        const Outcome outcome = CLaunchPacing::Offer(key, peer, nowMs);
        Offered offered{outcome.decision, std::nullopt, outcome.displacedDvr};
        if (outcome.displaced) {
            const auto it = m_Payloads.find(*outcome.displaced);
            offered.displaced = std::move(it->second);
            m_Payloads.erase(it);
        }
        if (outcome.decision == LaunchDecision::Queued)
            m_Payloads.emplace(outcome.ticket, std::move(payload));
        return offered;
    }

    // The queued launches that may start at nowMs, in the order they start.
    std::vector<Payload> TakeDue(std::int64_t nowMs) {
        std::vector<Payload> due;
        for (const LaunchTicket ticket : TakeDueTickets(nowMs)) {
            const auto it = m_Payloads.find(ticket);
            due.push_back(std::move(it->second));
            m_Payloads.erase(it);
        }
        return due;
    }

private:
    std::unordered_map<LaunchTicket, Payload> m_Payloads;
};
