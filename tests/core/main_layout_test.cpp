/*
 * Compares the computed window layout with written-out rectangles, for a normal client area and
 * for an empty one.
 */
#include "ui/MainLayout.h"

#include <gtest/gtest.h>

#include <ostream>

// Found by the tests' assertions through the rectangle's own (global) namespace.
void PrintTo(const ControlRect& r, std::ostream* out) {
    *out << "{x " << r.x << ", y " << r.y << ", width " << r.width << ", height " << r.height
         << "}";
}

namespace {

TEST(MainLayout, FollowsTheClientArea) {
    struct Case {
        const char* name;
        int cw, ch;
        ControlRect tab, list, run, close;
    };
    // Positions and sizes follow the client area by fixed margins: the tab is 10 narrower and 50
    // shorter, so 800x600 gives 790x550. At 0x0 the same sums give -10x-50, and the negative
    // values are expected as they are, without clamping.
    const Case cases[] = {
        {"800x600",
         800,
         600,
         {5, 5, 790, 550},
         {10, 35, 780, 515},
         {590, 570, 100, 25},
         {695, 570, 100, 25}},
        {"MinimisedZero",
         0,
         0,
         {5, 5, -10, -50},
         {10, 35, -20, -85},
         {-210, -30, 100, 25},
         {-105, -30, 100, 25}},
    };
    for (const auto& c : cases) {
        const MainLayout l = ComputeMainLayout(c.cw, c.ch);
        EXPECT_EQ(l.tab, c.tab) << c.name;
        EXPECT_EQ(l.eventList, c.list) << c.name;
        EXPECT_EQ(l.connectList, c.list) << c.name;
        EXPECT_EQ(l.run, c.run) << c.name;
        EXPECT_EQ(l.close, c.close) << c.name;
    }
}

} // namespace
