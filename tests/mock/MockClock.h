// A clock that stands still until the test moves it, in the system clock's place while it
// lives. Timers that wait for its time look at it again every millisecond, so a deadline that
// Advance() reaches is acted on within a turn or two of the event loop.
//
// Declare it before anything that reads the time from another thread (a socket reader), so
// that it outlives them.
#pragma once

#include "base/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

class CMockClock : public CClock {
public:
    // 2027-01-15 08:00 UTC: a plain date, far from the epoch and from the test's real time.
    static constexpr std::int64_t kStartWallMs = 1'800'000'000'000;
    // Far from 0, which some callers keep for "not yet".
    static constexpr std::int64_t kStartMonotonicMs = 1'000'000'000;

    explicit CMockClock(std::int64_t wallMs = kStartWallMs) : m_nWallMs(wallMs) { Install(this); }
    ~CMockClock() override { Install(nullptr); }
    CMockClock(const CMockClock&) = delete;
    CMockClock& operator=(const CMockClock&) = delete;

    // Moves both the wall time and the monotonic time on.
    void Advance(std::int64_t ms) {
        m_nWallMs += ms;
        m_nMonotonicMs += ms;
    }

protected:
    std::int64_t NowWallMs() const override { return m_nWallMs; }
    std::int64_t NowMonotonicMs() const override { return m_nMonotonicMs; }
    std::int64_t TimerWaitMs(std::int64_t ms) const override {
        return std::min<std::int64_t>(ms, 1);
    }

private:
    std::atomic<std::int64_t> m_nWallMs;
    std::atomic<std::int64_t> m_nMonotonicMs{kStartMonotonicMs};
};
