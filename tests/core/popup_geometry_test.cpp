#include "popup/PopupGeometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Found by the tests' assertions through the rectangles' own (global) namespace.
void PrintTo(const PopupRect& r, std::ostream* out) {
    *out << "{left " << r.left << ", top " << r.top << ", right " << r.right << ", bottom "
         << r.bottom << "}";
}

void PrintTo(const WindowRect& r, std::ostream* out) {
    *out << "{x " << r.x << ", y " << r.y << ", width " << r.width << ", height " << r.height
         << "}";
}

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kWidth = 220;
constexpr int kHeight = 150;

struct CornerCase {
    const char* name;
    PopupRect workArea;
    PopupPlacement placement;
    PopupRect finalRect;
    WindowRect atOne;
    WindowRect atFull;
};

const CornerCase kCornerCases[] = {
    {"TaskbarBottom",
     {0, 0, 1024, 738},
     EDGE_BOTTOM,
     {804, 588, 1024, 738},
     {804, 732, 210, 1},
     {804, 583, 210, 150}},
    {"TaskbarTop",
     {0, 30, 1024, 768},
     EDGE_TOP,
     {804, 30, 1024, 180},
     {804, 30, 210, 1},
     {804, 30, 210, 150}},
    {"TaskbarLeft",
     {60, 0, 1024, 768},
     EDGE_LEFT,
     {60, 618, 280, 768},
     {70, 762, 220, 1},
     {70, 613, 220, 150}},
    {"TaskbarRight",
     {0, 0, 964, 768},
     EDGE_OTHER,
     {744, 618, 964, 768},
     {744, 762, 210, 1},
     {744, 613, 210, 150}},
    {"NoTaskbar",
     {0, 0, 1024, 768},
     EDGE_OTHER,
     {804, 618, 1024, 768},
     {804, 762, 210, 1},
     {804, 613, 210, 150}},
};

void PrintTo(const CornerCase& c, std::ostream* os) {
    *os << c.name << " {work area ";
    PrintTo(c.workArea, os);
    *os << ", placement " << c.placement << "}";
}

class PopupCorner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(PopupCorner, PlacementFinalRectAndSlideRectangles) {
    const CornerCase& c = GetParam();
    const PopupPlacement placement = ChoosePlacement(c.workArea, kScreenWidth, kScreenHeight);
    EXPECT_EQ(placement, c.placement);
    const PopupRect finalRect = FinalRect(placement, c.workArea, kWidth, kHeight);
    EXPECT_EQ(finalRect, c.finalRect);
    EXPECT_EQ(RectForExtent(placement, finalRect, kWidth, 1), c.atOne);
    EXPECT_EQ(RectForExtent(placement, finalRect, kWidth, kHeight), c.atFull);
}

INSTANTIATE_TEST_SUITE_P(Screen1024x768, PopupCorner, ::testing::ValuesIn(kCornerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
    const char* name;
    PopupRect workArea;
    PopupPlacement placement;
};

// Work areas that match more than one rule, or none, on a 1024 x 768 screen.
const ChoiceCase kChoiceCases[] = {
    // Bars at the top and at the bottom: the bottom rule is tried first.
    {"BottomBeatsTop", {0, 30, 1024, 738}, EDGE_BOTTOM},
    // A work area narrower than the screen is never a bottom taskbar, even if it ends early.
    {"NarrowAreaIsNotBottom", {0, 0, 964, 738}, EDGE_OTHER},
    // A negative bottom compares as a huge unsigned number, so it is not "less than 768".
    {"NegativeBottomIsNotBottom", {0, 0, 1024, -1}, EDGE_OTHER},
    // Bars at the left and at the top: neither the top rule (left must be 0) nor the
    // left rule (top must be 0) applies.
    {"LeftAndTopFallThrough", {60, 30, 1024, 768}, EDGE_OTHER},
    // Bars at the left and at the bottom: left wins because the width is not the screen's.
    {"LeftAndBottomIsLeft", {60, 0, 1024, 738}, EDGE_LEFT},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name << " {work area ";
    PrintTo(c.workArea, os);
    *os << ", placement " << c.placement << "}";
}

class PopupPlacementChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PopupPlacementChoice, FirstMatchingRuleWins) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(ChoosePlacement(c.workArea, kScreenWidth, kScreenHeight), c.placement);
}

INSTANTIATE_TEST_SUITE_P(Screen1024x768, PopupPlacementChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs slide-in ticks until the slide-in ends, recording the heights asked for.
std::vector<unsigned> SlideIn(CPopupAnimation& anim, int* ticks) {
    std::vector<unsigned> heights;
    *ticks = 0;
    for (;;) {
        ++*ticks;
        const PopupTickResult r = anim.OnSlideInTick();
        if (r != PopupTickResult::Resize) {
            EXPECT_EQ(r, PopupTickResult::SlideInEnded);
            return heights;
        }
        heights.push_back(anim.VisibleHeight());
        if (*ticks > 10000)
            return heights;
    }
}

// Runs slide-out ticks until deletion is asked for, recording the heights asked for.
std::vector<unsigned> SlideOut(CPopupAnimation& anim, int* ticks) {
    std::vector<unsigned> heights;
    *ticks = 0;
    for (;;) {
        ++*ticks;
        const PopupTickResult r = anim.OnSlideOutTick();
        if (r != PopupTickResult::Resize) {
            EXPECT_EQ(r, PopupTickResult::Delete);
            return heights;
        }
        heights.push_back(anim.VisibleHeight());
        if (*ticks > 10000)
            return heights;
    }
}

// The heights first, first +/- 1, ..., last.
std::vector<unsigned> Range(unsigned first, unsigned last) {
    std::vector<unsigned> v;
    if (first <= last) {
        for (unsigned h = first; h <= last; ++h)
            v.push_back(h);
    } else {
        for (unsigned h = first; h >= last; --h)
            v.push_back(h);
    }
    return v;
}

TEST(PopupAnimation, FullSlideInStayAndSlideOutTakeTheirExactTicks) {
    CPopupAnimation anim(kHeight);
    EXPECT_EQ(anim.Phase(), PopupPhase::Idle);
    anim.Start();
    EXPECT_EQ(anim.Phase(), PopupPhase::SlidingIn);
    EXPECT_EQ(anim.Extent(), 0u);

    int ticks = 0;
    EXPECT_EQ(SlideIn(anim, &ticks), Range(1, 150));
    EXPECT_EQ(ticks, 151);
    EXPECT_EQ(anim.Extent(), 151u);
    EXPECT_EQ(anim.VisibleHeight(), 150u);
    EXPECT_TRUE(anim.IsStayRunning());
    EXPECT_FALSE(anim.IsSlideInRunning());
    EXPECT_EQ(anim.OnSlideInTick(), PopupTickResult::Ignored);

    anim.OnStayTick();
    EXPECT_FALSE(anim.IsStayRunning());
    EXPECT_EQ(anim.Phase(), PopupPhase::Shown);
    EXPECT_EQ(anim.VisibleHeight(), 150u);
    // Without a click nothing slides out.
    EXPECT_EQ(anim.OnSlideOutTick(), PopupTickResult::Ignored);
    EXPECT_EQ(anim.Phase(), PopupPhase::Shown);

    anim.OnClick();
    EXPECT_EQ(anim.Phase(), PopupPhase::SlidingOut);
    EXPECT_EQ(SlideOut(anim, &ticks), Range(150, 1));
    EXPECT_EQ(ticks, 151);
    EXPECT_EQ(anim.Extent(), 0u);
    EXPECT_EQ(anim.Phase(), PopupPhase::Finished);

    // A finished popup asks for deletion only once.
    EXPECT_EQ(anim.OnSlideOutTick(), PopupTickResult::Ignored);
    EXPECT_EQ(anim.OnSlideInTick(), PopupTickResult::Ignored);
    anim.OnClick();
    EXPECT_EQ(anim.Phase(), PopupPhase::Finished);
}

TEST(PopupAnimation, ClickDuringSlideInLeavesFromTheCurrentHeight) {
    CPopupAnimation anim(kHeight);
    anim.Start();
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(anim.OnSlideInTick(), PopupTickResult::Resize);
    anim.OnClick();
    EXPECT_FALSE(anim.IsSlideInRunning());
    EXPECT_EQ(anim.OnSlideInTick(), PopupTickResult::Ignored);
    EXPECT_EQ(anim.Extent(), 40u);
    EXPECT_FALSE(anim.IsStayRunning());

    int ticks = 0;
    EXPECT_EQ(SlideOut(anim, &ticks), Range(39, 1));
    EXPECT_EQ(ticks, 40);
    EXPECT_EQ(anim.Phase(), PopupPhase::Finished);
}

TEST(PopupAnimation, ClickAtHeightOneOrBeforeTheFirstTickDeletesOnTheNextTick) {
    CPopupAnimation atOne(kHeight);
    atOne.Start();
    ASSERT_EQ(atOne.OnSlideInTick(), PopupTickResult::Resize);
    atOne.OnClick();
    EXPECT_EQ(atOne.OnSlideOutTick(), PopupTickResult::Delete);

    // The extent must not wrap around below zero.
    CPopupAnimation atZero(kHeight);
    atZero.Start();
    atZero.OnClick();
    EXPECT_EQ(atZero.OnSlideOutTick(), PopupTickResult::Delete);
    EXPECT_EQ(atZero.Extent(), 0u);
}

TEST(PopupAnimation, RepeatedClicksDuringSlideOutNeitherRestartNorExtendIt) {
    CPopupAnimation anim(kHeight);
    anim.Start();
    int ticks = 0;
    SlideIn(anim, &ticks);
    anim.OnClick();
    // From 151 after the slide-in, 101 ticks bring the popup down to 50.
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(anim.OnSlideOutTick(), PopupTickResult::Resize);
    ASSERT_EQ(anim.VisibleHeight(), 50u);
    anim.OnClick();
    anim.OnClick();
    EXPECT_EQ(anim.VisibleHeight(), 50u);
    EXPECT_EQ(anim.Phase(), PopupPhase::SlidingOut);
    EXPECT_EQ(SlideOut(anim, &ticks), Range(49, 1));
    EXPECT_EQ(ticks, 50);
}

TEST(PopupAnimation, ClickWhileTheStayTimerRunsStartsTheSlideOut) {
    CPopupAnimation anim(kHeight);
    anim.Start();
    int ticks = 0;
    SlideIn(anim, &ticks);
    ASSERT_TRUE(anim.IsStayRunning());
    anim.OnClick();
    EXPECT_EQ(anim.Phase(), PopupPhase::SlidingOut);
    EXPECT_EQ(SlideOut(anim, &ticks), Range(150, 1));
    EXPECT_EQ(ticks, 151);
}

} // namespace
