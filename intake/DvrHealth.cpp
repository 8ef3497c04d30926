/*
 * Tracks connections, refusals and reports per DVR address and finds the addresses quiet for too
 * long. Events update an entry in m_Dvrs, while m_Waiting orders, by start of quiet, the addresses
 * that have reported and are not already silent. OnReport puts an address in that order,
 * CheckSilence takes it out when its time is up, and the next report puts it back. An entry's
 * waiting iterator must match its place in m_Waiting, so changes go through Wait and Unwait.
 */
#include "intake/DvrHealth.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

const char* DvrStateText(DvrState state) {
    switch (state) {
    case DvrState::Connected:
        return "Connected";
    case DvrState::Closed:
        return "Closed";
    case DvrState::Silent:
        return "Silent";
    case DvrState::Refused:
        return "Refused";
    }
    return "";
}

std::string LocalTimeText(std::int64_t msSinceEpoch) {
    // Whole seconds, rounded down also before 1970.
    std::int64_t seconds = msSinceEpoch / 1000;
    // Division truncates toward zero: -1500 ms gives -1 with remainder -500, so one more is taken
    // off to reach -2.
    if (msSinceEpoch % 1000 < 0)
        --seconds;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0)
        return {};
#else
    if (!localtime_r(&time, &local))
        return {};
#endif
    char text[80]; // room for any int the fields can hold
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void CDvrHealth::OnAccepted(Addr addr, std::int64_t nowMs) {
    Entry& entry = Touch(addr, nowMs);
    ++entry.status.connections;
    entry.lastAttempt = LastAttempt::Accepted;
    // Open again: quiet since its last report, as any DVR with a connection open.
    if (++entry.status.openConnections == 1 && entry.waiting)
        Wait(addr, entry);
}

void CDvrHealth::OnClosed(Addr addr, std::int64_t nowMs) {
    const auto it = m_Dvrs.find(addr);
    if (it == m_Dvrs.end())
        return; // forgotten while it was not connected; nothing to count
    Entry& entry = it->second;
    entry.lastSeenMs = nowMs;
    if (entry.status.openConnections == 0)
        return;
    // Only the last close restarts the quiet time; an address that has never reported is not
    // waiting and stays out.
    if (--entry.status.openConnections == 0) {
        entry.lastClosedMs = nowMs;
        if (entry.waiting)
            Wait(addr, entry);
    }
}

std::optional<std::int64_t> CDvrHealth::OnReport(Addr addr, std::int64_t nowMs,
                                                 std::uint64_t count) {
    Entry& entry = Touch(addr, nowMs);
    std::optional<std::int64_t> endedSilence;
    // Read before lastReportMs is overwritten: the caller gets the time of the last report before
    // the silence.
    if (entry.silent)
        endedSilence = entry.status.lastReportMs;
    entry.status.events += count;
    entry.status.lastReportMs = nowMs;
    entry.silent = false;
    Wait(addr, entry);
    return endedSilence;
}

void CDvrHealth::OnRefused(Addr addr, std::int64_t nowMs) {
    Entry& entry = Touch(addr, nowMs);
    ++entry.status.refused;
    entry.lastAttempt = LastAttempt::Refused;
}

std::vector<CDvrHealth::Addr> CDvrHealth::CheckSilence(std::int64_t nowMs) {
    std::vector<Addr> silent;
    if (m_nSilenceMs <= 0)
        return silent;
    // The earliest is at the front, so the first one not yet due ends the search. With a limit of
    // 60000, an address quiet since 1000 falls due at exactly 61000.
    while (!m_Waiting.empty()) {
        // A copy, since Unwait erases the element it came from.
        const auto [quietSinceMs, addr] = *m_Waiting.begin();
        if (nowMs - quietSinceMs < m_nSilenceMs)
            break;
        Entry& entry = m_Dvrs.at(addr);
        entry.silent = true;
        Unwait(entry);
        silent.push_back(addr);
    }
    return silent;
}

std::optional<std::int64_t> CDvrHealth::NextSilenceCheckMs() const {
    if (m_nSilenceMs <= 0 || m_Waiting.empty())
        return std::nullopt;
    return m_Waiting.begin()->first + m_nSilenceMs;
}

std::optional<DvrStatus> CDvrHealth::Status(Addr addr) const {
    const auto it = m_Dvrs.find(addr);
    if (it == m_Dvrs.end())
        return std::nullopt;
    DvrStatus status = it->second.status;
    status.state = StateOf(it->second);
    return status;
}

CDvrHealth::Entry& CDvrHealth::Touch(Addr addr, std::int64_t nowMs) {
    auto it = m_Dvrs.find(addr);
    if (it == m_Dvrs.end()) {
        // Done before the insertion, so that the new address cannot be among the forgotten.
        if (m_Dvrs.size() >= kMaxAddresses)
            Prune();
        it = m_Dvrs.emplace(addr, Entry{}).first;
    }
    it->second.lastSeenMs = nowMs;
    return it->second;
}

void CDvrHealth::Prune() {
    // Forget a quarter at once, so that the next prune is as many new addresses away.
    std::vector<std::pair<std::int64_t, Addr>> idle;
    // Open and silent addresses stay: a close or the end of a silence is still to be matched to
    // them.
    for (const auto& [addr, entry] : m_Dvrs)
        if (entry.status.openConnections == 0 && !entry.silent)
            idle.emplace_back(entry.lastSeenMs, addr);
    const std::size_t forget = std::min(idle.size(), kMaxAddresses / 4);
    // Brings the longest unseen to the front without a full sort.
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(forget), idle.end());
    for (std::size_t i = 0; i < forget; ++i) {
        const auto it = m_Dvrs.find(idle[i].second);
        // Left in m_Waiting, the address would make the at() in CheckSilence throw.
        Unwait(it->second);
        m_Dvrs.erase(it);
    }
}

DvrState CDvrHealth::StateOf(const Entry& entry) {
    // Silence outranks an open connection, and an open connection outranks a later refusal.
    if (entry.silent)
        return DvrState::Silent;
    if (entry.status.openConnections > 0)
        return DvrState::Connected;
    if (entry.lastAttempt == LastAttempt::Refused)
        return DvrState::Refused;
    return DvrState::Closed;
}

std::int64_t CDvrHealth::QuietSinceMs(const Entry& entry) {
    const std::int64_t lastReportMs = entry.status.lastReportMs.value_or(0);
    // With a last report at 1000 and a close at 5000, quiet counts from 5000 while closed and from
    // 1000 again once reopened.
    return entry.status.openConnections > 0 ? lastReportMs
                                            : std::max(lastReportMs, entry.lastClosedMs);
}

void CDvrHealth::Wait(Addr addr, Entry& entry) {
    const Order::value_type key{QuietSinceMs(entry), addr};
    if (!entry.waiting) {
        entry.waiting = m_Waiting.insert(m_Waiting.end(), key);
        return;
    }
    if (**entry.waiting == key)
        return;
    // Its own node moves (mostly to the end, as the latest to speak), so that a report
    // allocates nothing for a DVR already waiting: every report of a flood but the first.
    auto node = m_Waiting.extract(*entry.waiting);
    node.value() = key;
    entry.waiting = m_Waiting.insert(m_Waiting.end(), std::move(node));
}

void CDvrHealth::Unwait(Entry& entry) {
    if (entry.waiting) {
        m_Waiting.erase(*entry.waiting);
        // The erased iterator must not be kept; an empty one tells Wait to insert anew.
        entry.waiting.reset();
    }
}
