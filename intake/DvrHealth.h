// What the operator knows about each DVR by the address it connects from: whether it is
// connected, when it last reported, and whether it has gone silent.
//
// State of an address, first match wins:
//   Silent    - it reported once and then went quiet for silence_alert (below); only a report
//               ends this: connecting again does not, since a connection without reports is
//               what a hung DVR looks like;
//   Connected - at least one of its connections is open; a refused extra attempt (say, over
//               the connection cap) leaves it Connected and only adds to its refused count, so
//               that a working DVR is not shown as failing;
//   Refused   - no connection open, and its latest attempt was refused;
//   Closed    - no connection open, and its latest connection was accepted and has closed.
//
// Quiet for silence_alert means, for a DVR that reported once:
//   - with a connection open: no report for that long since its last report (a hung DVR holds
//     its connection and says nothing);
//   - with no connection open: no report and no connection for that long, counted from its
//     last report or, when later, from the close of its last connection. A DVR that sends
//     its reports and then hangs up is Closed, not Silent, until then.
// A DVR that never reported is never Silent: there is no report to count from.
//
// Times are milliseconds since the epoch (the caller's wall clock), passed in; nothing here
// reads a clock or arms a timer. Silence is found by CheckSilence, called when the single-shot
// timer armed for NextSilenceCheckMs() fires. A clock stepped back only delays an alert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

enum class DvrState { Connected, Closed, Silent, Refused };

// "Connected", "Closed", "Silent", "Refused".
const char* DvrStateText(DvrState state);

// Milliseconds since the epoch as local time, "YYYY/MM/DD hh:mm:ss".
std::string LocalTimeText(std::int64_t msSinceEpoch);

struct DvrStatus {
    DvrState state = DvrState::Closed;
    std::optional<std::int64_t> lastReportMs;
    std::uint64_t events = 0;      // reports received
    std::uint64_t connections = 0; // connections accepted
    std::uint64_t refused = 0;     // connection attempts refused
    int openConnections = 0;
};

class CDvrHealth {
public:
    using Addr = std::uint32_t; // IPv4, host order

    // Addresses kept at most; beyond, those without an open connection that were quiet the
    // longest are forgotten (a Silent one is kept: its silence ends only with its report).
    static constexpr std::size_t kMaxAddresses = 10'000;

    // silenceAlertMs 0 or less: no silence alerts.
    explicit CDvrHealth(std::int64_t silenceAlertMs = 0) : m_nSilenceMs(silenceAlertMs) {}
    // Counts for every address not Silent yet, from its last report or close as before: a
    // shorter time makes one that has been quiet that long due at the next check. 0 or less
    // turns alerts off; Silent addresses stay so until they report, and when alerts come on
    // again the addresses are due by the time they have been quiet.
    void SetSilenceAlertMs(std::int64_t silenceAlertMs) { m_nSilenceMs = silenceAlertMs; }
    std::int64_t SilenceAlertMs() const { return m_nSilenceMs; }

    void OnAccepted(Addr addr, std::int64_t nowMs);
    void OnClosed(Addr addr, std::int64_t nowMs);
    // count reports from addr, the last of them at nowMs (a flood's run of one DVR at once).
    // When they end a silence: the time of the last report before it (as CheckSilence's
    // caller was told it).
    std::optional<std::int64_t> OnReport(Addr addr, std::int64_t nowMs, std::uint64_t count = 1);
    void OnRefused(Addr addr, std::int64_t nowMs);

    // The addresses that went silent since the last check, each exactly once, in the order they
    // went quiet.
    std::vector<Addr> CheckSilence(std::int64_t nowMs);
    // When the next address goes silent if nothing arrives before; none when alerts are off or
    // no address is waiting for one.
    std::optional<std::int64_t> NextSilenceCheckMs() const;

    // The address's status; none for an address never seen (or forgotten).
    std::optional<DvrStatus> Status(Addr addr) const;
    std::size_t Size() const { return m_Dvrs.size(); }

private:
    enum class LastAttempt { Accepted, Refused };
    // (quiet since, address) of the addresses that reported and are not Silent, the longest
    // quiet first: the next alert is at the front.
    using Order = std::set<std::pair<std::int64_t, Addr>>;
    struct Entry {
        DvrStatus status;
        LastAttempt lastAttempt = LastAttempt::Accepted;
        bool silent = false;
        std::int64_t lastSeenMs = 0;
        std::int64_t lastClosedMs = 0; // when its last open connection closed
        // Its place in m_Waiting while it waits for a silence alert.
        std::optional<Order::iterator> waiting;
    };

    Entry& Touch(Addr addr, std::int64_t nowMs);
    void Prune();
    static DvrState StateOf(const Entry& entry);
    static std::int64_t QuietSinceMs(const Entry& entry);
    void Wait(Addr addr, Entry& entry);
    void Unwait(Entry& entry);

    std::int64_t m_nSilenceMs;
    std::unordered_map<Addr, Entry> m_Dvrs;
    Order m_Waiting;
};
