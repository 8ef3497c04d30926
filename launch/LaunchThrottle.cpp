/*
 * Decides when each automatic launch may start and keeps the waiting ones in line. Offer checks
 * the DVR's interval, then the overall rate, then the queue's room; TakeDueTickets later drains
 * the queue under the same rate check. Both record their starts in one ring of times, from which
 * NextDueMs tells when to come back. m_nQueued must stay the sum of the lists in m_Waiting, and
 * m_Turns must name each source in that map exactly once. Nothing here locks, and times must not
 * run backwards between calls.
 */
#include "launch/LaunchThrottle.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kRateWindowMs = 1000;

} // namespace

DvrKey MakeDvrKey(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
    // Each byte is widened before its shift, since a shift by 40 does not fit an int. Bytes 1, 2,
    // 3, 4 and port 5 give 0x010203040005.
    return (DvrKey{address[0]} << 40) | (DvrKey{address[1]} << 32) | (DvrKey{address[2]} << 24) |
           (DvrKey{address[3]} << 16) | port;
}

PeerKey MakePeerKey(const std::array<std::uint8_t, 4>& address) {
    return (PeerKey{address[0]} << 24) | (PeerKey{address[1]} << 16) | (PeerKey{address[2]} << 8) |
           PeerKey{address[3]};
}

CLaunchPacing::Outcome CLaunchPacing::Offer(DvrKey key, PeerKey peer, std::int64_t nowMs) {
    Outcome outcome;
    // The reference holds to the end: only State adds or prunes entries, and DisplaceFor merely
    // looks them up.
    DvrState& dvr = State(key, nowMs);
    // With an interval of 5000 and a launch accepted at 10000, an event at 14999 is skipped and
    // one at 15000 goes on. A skip leaves lastAcceptedMs alone, so steady reports cannot push the
    // next launch away.
    if (m_nIntervalMs > 0 && dvr.lastAcceptedMs && nowMs - *dvr.lastAcceptedMs < m_nIntervalMs) {
        ++dvr.skipped;
        outcome.decision = LaunchDecision::Skipped;
        return outcome;
    }
    // Nothing overtakes a queued launch.
    if (m_nQueued == 0 && StartAllowed(nowMs)) {
        RecordStart(nowMs);
        dvr.lastAcceptedMs = nowMs;
        outcome.decision = LaunchDecision::StartNow;
        return outcome;
    }
    if (m_nQueued == kQueueCapacity && !DisplaceFor(peer, outcome)) {
        ++dvr.dropped;
        outcome.decision = LaunchDecision::Dropped;
        return outcome;
    }
    std::deque<Waiting>& waiting = m_Waiting[peer];
    // An empty list means the source has no turn yet; adding one for a source already waiting
    // would give it two starts a round.
    if (waiting.empty())
        m_Turns.push_back(peer);
    outcome.ticket = m_nNextTicket++;
    // Must come before lastAcceptedMs is overwritten, as DisplaceFor may have to restore the old
    // value.
    waiting.push_back({outcome.ticket, key, dvr.lastAcceptedMs});
    ++m_nQueued;
    dvr.lastAcceptedMs = nowMs;
    outcome.decision = LaunchDecision::Queued;
    return outcome;
}

bool CLaunchPacing::DisplaceFor(PeerKey peer, Outcome& outcome) {
    const std::size_t held = QueuedCount(peer);
    // Of the sources holding the most, the one whose turn comes last gives up its place: the
    // source about to start keeps its start.
    auto most = m_Turns.end();
    std::size_t mostHeld = 0;
    for (auto it = m_Turns.begin(); it != m_Turns.end(); ++it) {
        const std::size_t n = m_Waiting.at(*it).size();
        // The >= lets a later source win a tie: with turns A, B, C holding 20, 22 and 22, C gives
        // up a place.
        if (n >= mostHeld) {
            mostHeld = n;
            most = it;
        }
    }
    // Strictly more is required, so a source never displaces its own launch, and two sources
    // holding 32 each cannot take places from one another.
    if (most == m_Turns.end() || mostHeld <= held)
        return false;
    std::deque<Waiting>& theirs = m_Waiting.at(*most);
    const Waiting newest = theirs.back();
    theirs.pop_back();
    --m_nQueued;
    if (theirs.empty()) {
        // The map entry goes first, because its key is read through the iterator that the next
        // line invalidates.
        m_Waiting.erase(*most);
        m_Turns.erase(most);
    }
    // A crowd of DVRs may have pruned its DVR's state; then there is nothing to count or undo.
    if (const auto it = m_Dvrs.find(newest.dvr); it != m_Dvrs.end()) {
        ++it->second.dropped;
        it->second.lastAcceptedMs = newest.previousAcceptedMs;
    }
    outcome.displaced = newest.ticket;
    outcome.displacedDvr = newest.dvr;
    return true;
}

std::vector<LaunchTicket> CLaunchPacing::TakeDueTickets(std::int64_t nowMs) {
    std::vector<LaunchTicket> due;
    // RecordStart below uses up the rate, so one call returns at most kStartsPerSecond tickets. If
    // A waits with 1, 2, 3 and B with 4, they come out as 1, 4, 2, 3.
    while (m_nQueued > 0 && StartAllowed(nowMs)) {
        const PeerKey peer = m_Turns.front();
        m_Turns.pop_front();
        std::deque<Waiting>& waiting = m_Waiting.at(peer);
        due.push_back(waiting.front().ticket);
        waiting.pop_front();
        if (waiting.empty())
            m_Waiting.erase(peer);
        else
            m_Turns.push_back(peer);
        RecordStart(nowMs);
        --m_nQueued;
    }
    return due;
}

std::size_t CLaunchPacing::QueuedCount(PeerKey peer) const {
    const auto it = m_Waiting.find(peer);
    return it == m_Waiting.end() ? 0 : it->second.size();
}

std::optional<std::int64_t> CLaunchPacing::NextDueMs() const {
    if (m_nQueued == 0)
        return std::nullopt;
    if (m_nStartsRecorded < kStartsPerSecond)
        return std::numeric_limits<std::int64_t>::min();
    // The same bound as in StartAllowed: after starts at 0, 100, 200 and 300 the next is due at
    // 1000.
    return m_StartTimes[m_nOldestStart] + kRateWindowMs;
}

std::uint64_t CLaunchPacing::Skipped(DvrKey key) const {
    const auto it = m_Dvrs.find(key);
    return it == m_Dvrs.end() ? 0 : it->second.skipped;
}

std::uint64_t CLaunchPacing::Dropped(DvrKey key) const {
    const auto it = m_Dvrs.find(key);
    return it == m_Dvrs.end() ? 0 : it->second.dropped;
}

bool CLaunchPacing::ShouldLog(DvrKey key, std::int64_t nowMs) {
    // Creates the state if the DVR is not tracked, so its first call answers true.
    DvrState& dvr = State(key, nowMs);
    if (dvr.lastLogMs && nowMs - *dvr.lastLogMs < LogPeriodMs())
        return false;
    dvr.lastLogMs = nowMs;
    return true;
}

CLaunchPacing::DvrState& CLaunchPacing::State(DvrKey key, std::int64_t nowMs) {
    auto it = m_Dvrs.find(key);
    if (it == m_Dvrs.end()) {
        // Pruning comes before the insertion, so it can neither remove the new entry nor
        // invalidate the reference returned.
        if (m_Dvrs.size() >= kMaxTrackedDvrs)
            Prune(nowMs);
        it = m_Dvrs.emplace(key, DvrState{}).first;
    }
    it->second.lastSeenMs = nowMs;
    return it->second;
}

void CLaunchPacing::Prune(std::int64_t nowMs) {
    // State quiet for longer than both periods decides nothing any more.
    const std::int64_t quiet = std::max(m_nIntervalMs, LogPeriodMs());
    std::erase_if(m_Dvrs,
                  [&](const auto& entry) { return nowMs - entry.second.lastSeenMs >= quiet; });
    // Still crowded: forget the longest quiet ones too, down to three quarters, so that the
    // next prune is that many new DVRs away.
    const std::size_t keep = kMaxTrackedDvrs * 3 / 4;
    if (m_Dvrs.size() <= keep)
        return;
    std::vector<std::int64_t> seen;
    seen.reserve(m_Dvrs.size());
    for (const auto& entry : m_Dvrs)
        seen.push_back(entry.second.lastSeenMs);
    // Sorted by time, the entry at this position is the oldest of the newest 7500.
    const auto cut = seen.end() - static_cast<std::ptrdiff_t>(keep);
    std::nth_element(seen.begin(), cut, seen.end());
    const std::int64_t oldestKept = *cut;
    std::size_t excess = m_Dvrs.size() - keep;
    // All older than the cut fit into the excess; ties at the cut fill what is left of it.
    std::erase_if(m_Dvrs, [&](const auto& entry) {
        if (entry.second.lastSeenMs >= oldestKept)
            return false;
        --excess;
        return true;
    });
    // With 10000 entries the excess is 2500: if 2400 are older than the cut and 300 lie on it, the
    // first pass removes 2400 and this one 100 of the ties.
    std::erase_if(m_Dvrs, [&](const auto& entry) {
        if (excess == 0 || entry.second.lastSeenMs != oldestKept)
            return false;
        --excess;
        return true;
    });
}

bool CLaunchPacing::StartAllowed(std::int64_t nowMs) const {
    return m_nStartsRecorded < kStartsPerSecond ||
           nowMs - m_StartTimes[m_nOldestStart] >= kRateWindowMs;
}

void CLaunchPacing::RecordStart(std::int64_t nowMs) {
    // Until the ring is full, slot 0 is the oldest. After that the oldest is overwritten, which is
    // right only once StartAllowed has agreed to the start.
    if (m_nStartsRecorded < kStartsPerSecond) {
        m_StartTimes[m_nStartsRecorded++] = nowMs;
        return;
    }
    m_StartTimes[m_nOldestStart] = nowMs;
    m_nOldestStart = (m_nOldestStart + 1) % kStartsPerSecond;
}

std::int64_t CLaunchPacing::LogPeriodMs() const {
    return m_nIntervalMs > 0 ? m_nIntervalMs : kLogPeriodWithoutIntervalMs;
}
