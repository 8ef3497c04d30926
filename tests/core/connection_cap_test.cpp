/*
 * Sorts open connections with ClosesBefore and compares the result with the order in which the cap
 * should close them. The cases pin three levels: connections without reports go first, by accept
 * order; reporting ones follow, the one with the oldest activity first; equal activity falls back
 * to accept order.
 */
#include "intake/ConnectionCap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <vector>

namespace {

struct CapCase {
    const char* name;
    std::vector<CapCandidate> open;
    std::vector<std::size_t> closingOrder; // indices into open, the first closed first
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionCapTable : public ::testing::TestWithParam<CapCase> {};

// The order in which the cap closes the open connections, one at a time.
TEST_P(ConnectionCapTable, ClosesInOrder) {
    const CapCase& c = GetParam();
    // Indices are sorted instead of the candidates, so the result names positions in the case's
    // own list.
    std::vector<std::size_t> order(c.open.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::sort does not keep equal elements in order. The accept orders within each case differ,
    // so no two candidates tie and the result is fixed.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ClosesBefore(c.open[a], c.open[b]); });
    EXPECT_EQ(order, c.closingOrder);
    // std::sort needs a strict ordering, in which nothing comes before itself.
    for (const CapCandidate& candidate : c.open)
        EXPECT_FALSE(ClosesBefore(candidate, candidate));
}

// {reports, acceptOrder, lastActivity}
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionCapTable,
    ::testing::Values(
        CapCase{"a silent connection goes before a reporting one that was idle longer",
                {{5, 1, 100}, {0, 2, 900}},
                {1, 0}},
        CapCase{"silent ones go earliest accepted first, whatever bytes they sent since",
                {{0, 3, 100}, {0, 1, 900}, {0, 2, 500}},
                {1, 2, 0}},
        CapCase{"the newcomer goes itself when every other one has reported",
                {{1, 1, 100}, {7, 2, 200}, {0, 3, 300}},
                {2, 0, 1}},
        CapCase{"among reporting ones the idlest goes first, however many it sent",
                {{9, 1, 300}, {1, 2, 100}, {4, 3, 200}},
                {1, 2, 0}},
        CapCase{"equally idle reporting ones go earliest accepted first",
                {{1, 4, 100}, {2, 2, 100}, {1, 3, 50}},
                {2, 1, 0}},
        CapCase{"a mix: every silent one, oldest first, then the reporting ones, idlest first",
                {{3, 1, 400}, {0, 2, 50}, {1, 3, 100}, {0, 4, 10}, {0, 5, 600}},
                {1, 3, 4, 2, 0}}),
    [](const ::testing::TestParamInfo<CapCase>& info) {
        // The case names hold blanks and commas, which a test name may not contain, so the index
        // serves instead.
        return "case" + std::to_string(info.index);
    });

} // namespace
