// Which new events the operator is told of, and how: a popup, a desktop notification or both,
// as the notify setting says, and the sound. A flood must not become a flood of desktop
// notifications: at most kDesktopPerSecond a second; the rest stay in the list (and as popups
// when both are asked for). Plain C++: the views carry the plan out.
#pragma once

#include "app/AppSettings.h"

#include <cstddef>
#include <cstdint>

struct NotifyPlan {
    std::size_t desktopCount = 0; // the first reports of the span that get a notification
    bool popups = false;          // every report of the span gets a popup
};

class CNotifyPolicy {
public:
    static constexpr int kDesktopPerSecond = 10;

    // Whether the mode asks for desktop notifications at all (then the views keep a notifier).
    static bool WantsDesktop(NotifyMode mode) { return mode != NotifyMode::Popup; }

    // The plan for a span of `reports` new events at nowMs. desktopAvailable: a notification
    // server answers; until it does, popups stand in for notifications.
    NotifyPlan Plan(NotifyMode mode, bool desktopAvailable, std::size_t reports,
                    std::int64_t nowMs);

private:
    std::int64_t m_nWindowStartMs = 0;
    int m_nInWindow = 0;
};
