// The time where the program decides by it and a test has to move it: the wall time that
// stamps events and the monotonic time of deadlines. It is the system's clock unless a test
// has put its own in place (tests/mock/MockClock.h). Readable from any thread.
#pragma once

#include <cstdint>

class CClock {
public:
    virtual ~CClock() = default;

    // Milliseconds since 1970-01-01 00:00 UTC.
    static std::int64_t WallMs();
    // Milliseconds of a clock that never goes back; only differences between readings mean
    // anything.
    static std::int64_t MonotonicMs();
    // The real milliseconds a timer waiting for `ms` of this clock sleeps before it looks at
    // the clock again (at least 0, at most INT_MAX). On the system's clock that is `ms`; a
    // test's clock moves only when the test moves it, so its timers look again soon.
    static int TimerMs(std::int64_t ms);

protected:
    virtual std::int64_t NowWallMs() const;
    virtual std::int64_t NowMonotonicMs() const;
    virtual std::int64_t TimerWaitMs(std::int64_t ms) const { return ms; }

    // `clock` is read in the system's place until Install(nullptr); it must outlive every
    // reading, also those of other threads.
    static void Install(const CClock* clock);
};
