#include "popup/PopupGeometry.h"

#include <algorithm>
#include <cstdint>

namespace {

// Space kept between a right-hand popup and the work area's right edge, and between the
// left-hand popup and the work area's left edge.
constexpr int kSideInset = 10;
// Space kept between a bottom popup and the work area's bottom edge.
constexpr int kBottomInset = 5;

bool IsTaskbarAtBottom(const PopupRect& area, int screenWidth, int screenHeight) {
    // The bottom is compared unsigned: a work area ending above the screen origin (a
    // negative bottom) never counts as a bottom taskbar.
    return area.right - area.left == screenWidth &&
           static_cast<std::uint32_t>(area.bottom) < static_cast<std::uint32_t>(screenHeight);
}

bool IsTaskbarAtTop(const PopupRect& area) {
    return area.left == 0 && area.top != 0;
}

bool IsTaskbarAtLeft(const PopupRect& area) {
    return area.left != 0 && area.top == 0;
}

} // namespace

PopupPlacement ChoosePlacement(const PopupRect& workArea, int screenWidth, int screenHeight) {
    if (IsTaskbarAtBottom(workArea, screenWidth, screenHeight))
        return EDGE_BOTTOM;
    if (IsTaskbarAtTop(workArea))
        return EDGE_TOP;
    if (IsTaskbarAtLeft(workArea))
        return EDGE_LEFT;
    return EDGE_OTHER;
}

PopupRect FinalRect(PopupPlacement placement, const PopupRect& workArea, int width, int height) {
    const PopupRect& a = workArea;
    switch (placement) {
    case EDGE_TOP:
        return {a.right - width, a.top, a.right, a.top + height};
    case EDGE_LEFT:
        return {a.left, a.bottom - height, a.left + width, a.bottom};
    case EDGE_BOTTOM:
    case EDGE_OTHER:
        break;
    }
    return {a.right - width, a.bottom - height, a.right, a.bottom};
}

WindowRect RectForExtent(PopupPlacement placement, const PopupRect& finalRect, int width,
                         unsigned extent) {
    const int e = static_cast<int>(extent);
    const PopupRect& f = finalRect;
    switch (placement) {
    case EDGE_TOP:
        return {f.left, f.top, width - kSideInset, e};
    case EDGE_LEFT:
        return {f.left + kSideInset, f.bottom - e - kBottomInset, width, e};
    case EDGE_BOTTOM:
    case EDGE_OTHER:
        break;
    }
    return {f.left, f.bottom - e - kBottomInset, width - kSideInset, e};
}

CPopupAnimation::CPopupAnimation(int height)
    : m_nHeight(static_cast<unsigned>(std::max(height, 0))) {}

void CPopupAnimation::Start() {
    m_bStarted = true;
    m_nExtent = 0;
    m_bSlideIn = true;
}

PopupTickResult CPopupAnimation::OnSlideInTick() {
    if (!m_bSlideIn)
        return PopupTickResult::Ignored;
    ++m_nExtent;
    if (m_nExtent <= m_nHeight)
        return PopupTickResult::Resize;
    // The extent stays one above the full height; the first slide-out tick brings it back.
    m_bSlideIn = false;
    m_bStay = true;
    return PopupTickResult::SlideInEnded;
}

PopupTickResult CPopupAnimation::OnSlideOutTick() {
    if (!m_bSlideOut)
        return PopupTickResult::Ignored;
    if (m_nExtent > 0)
        --m_nExtent;
    if (m_nExtent != 0)
        return PopupTickResult::Resize;
    m_bSlideOut = false;
    m_bStay = false;
    m_bFinished = true;
    return PopupTickResult::Delete;
}

void CPopupAnimation::OnStayTick() {
    m_bStay = false;
}

void CPopupAnimation::OnClick() {
    if (m_bFinished || m_bSlideOut)
        return;
    // Running both slides at once would make them cancel each other out; the popup
    // leaves from the height it has reached instead.
    m_bSlideIn = false;
    m_bSlideOut = true;
}

PopupPhase CPopupAnimation::Phase() const {
    if (m_bFinished)
        return PopupPhase::Finished;
    if (m_bSlideOut)
        return PopupPhase::SlidingOut;
    if (m_bSlideIn)
        return PopupPhase::SlidingIn;
    return m_bStarted ? PopupPhase::Shown : PopupPhase::Idle;
}

unsigned CPopupAnimation::VisibleHeight() const {
    return std::min(m_nExtent, m_nHeight);
}
