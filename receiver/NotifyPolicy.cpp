/*
 * Splits a span of new reports between desktop notifications and popups; the window's start and
 * count carry over between calls to cap the notifications.
 */
#include "receiver/NotifyPolicy.h"

#include <algorithm>

NotifyPlan CNotifyPolicy::Plan(NotifyMode mode, bool desktopAvailable, std::size_t reports,
                               std::int64_t nowMs) {
    NotifyPlan plan;
    if (reports == 0)
        return plan;
    const bool desktop = WantsDesktop(mode) && desktopAvailable;
    if (desktop) {
        if (nowMs - m_nWindowStartMs >= 1000) {
            m_nWindowStartMs = nowMs;
            m_nInWindow = 0;
        }
        // Never negative, since the count grows by at most room: after 7, a span of 5 gets 3.
        const std::size_t room = static_cast<std::size_t>(kDesktopPerSecond - m_nInWindow);
        plan.desktopCount = std::min(reports, room);
        m_nInWindow += static_cast<int>(plan.desktopCount);
    }
    plan.popups = !desktop || mode == NotifyMode::Both;
    return plan;
}
