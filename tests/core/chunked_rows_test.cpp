#include "base/ChunkedRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

namespace {

// A kilobyte per row: 2,048 rows to a chunk, so a few thousand rows cross chunks.
struct WideRow {
    std::uint64_t number;
    char rest[1016];
};
using Rows = CChunkedRows<WideRow>;
static_assert(Rows::kPerChunk == 2048);

struct Step {
    const char* what;
    std::size_t push; // rows added, numbered on from the last
    std::size_t drop; // then the oldest rows removed
    std::size_t chunksHeld;
};

} // namespace

// Rows are found by index as the first chunk grows and after the oldest leave, however the
// cut falls on the chunks, and each chunk goes back once its last row has left (not before).
TEST(ChunkedRows, KeepsOrderAcrossChunksAndGivesBackWhatLeaves) {
    const Step steps[] = {
        {"a short list holds no huge page", 10, 0, 0},
        {"rows into a third chunk", 4990, 0, 3},
        {"the first chunk and part of the second leave", 0, 3000, 2},
        {"more rows into a fourth chunk", 3000, 0, 3},
        {"the cut falls on a chunk's last row", 0, 3143, 2},
        {"and on its first", 0, 1, 1},
        {"all leave; the last chunk stays for the next rows", 0, 1856, 1},
        {"new rows start it again", 10, 0, 1},
    };
    const std::size_t heldBefore = g_nHugePageBytes;
    {
        Rows rows;
        std::deque<std::uint64_t> expected;
        std::uint64_t next = 1;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            for (std::size_t i = 0; i < step.push; ++i, ++next) {
                WideRow row{};
                row.number = next;
                row.rest[1015] = static_cast<char>(next);
                rows.push_back(row);
                expected.push_back(next);
            }
            rows.erase_front(step.drop);
            expected.erase(expected.begin(), expected.begin() + static_cast<long>(step.drop));
            ASSERT_EQ(rows.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(rows[i].number, expected[i]) << "row " << i;
                ASSERT_EQ(rows[i].rest[1015], static_cast<char>(expected[i])) << "row " << i;
            }
            EXPECT_EQ(g_nHugePageBytes - heldBefore,
                      step.chunksHeld * CHugePageAllocator<WideRow>::kHugePage);
        }
    }
    EXPECT_EQ(g_nHugePageBytes, heldBefore);
}
