/*
 * Compares two connections for closing: report history first, then idle time if both have
 * reported, with accept order settling the rest.
 */
#include "intake/ConnectionCap.h"

bool ClosesBefore(const CapCandidate& a, const CapCandidate& b) {
    const bool aReported = a.reports > 0, bReported = b.reports > 0;
    if (aReported != bReported)
        return !aReported;
    if (!aReported)
        return a.acceptOrder < b.acceptOrder;
    if (a.lastActivity != b.lastActivity)
        return a.lastActivity < b.lastActivity;
    return a.acceptOrder < b.acceptOrder;
}
