/*
 * Sends each static reading through one atomic pointer to the clock in use, whose virtual methods
 * supply the time.
 */
#include "base/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

namespace {

const CClock g_SystemClock{};
std::atomic<const CClock*> g_pClock{&g_SystemClock};

} // namespace

std::int64_t CClock::NowWallMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t CClock::NowMonotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t CClock::WallMs() {
    return g_pClock.load(std::memory_order_acquire)->NowWallMs();
}

std::int64_t CClock::MonotonicMs() {
    return g_pClock.load(std::memory_order_acquire)->NowMonotonicMs();
}

int CClock::TimerMs(std::int64_t ms) {
    const std::int64_t wait = g_pClock.load(std::memory_order_acquire)->TimerWaitMs(ms);
    // A wait of -20 becomes 0; 3,000,000,000 becomes INT_MAX, so that timer wakes early and looks
    // again.
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX));
}

void CClock::Install(const CClock* clock) {
    // Release pairs with the readers' acquire: a thread that sees the new pointer also sees the
    // clock fully built.
    g_pClock.store(clock ? clock : &g_SystemClock, std::memory_order_release);
}
