#include "base/HandOverArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Stored through 8-byte words.
struct Wide {
    std::uint64_t number;
    std::uint32_t parts[5];
};
// Stored as plain copies: its size is not a multiple of a word.
struct Narrow {
    std::uint8_t bytes[3];
};

Wide Numbered(std::uint64_t n, Wide*) {
    return {n, {std::uint32_t(n), 1, 2, 3, std::uint32_t(~n)}};
}
Narrow Numbered(std::uint64_t n, Narrow*) {
    return {{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16)}};
}
bool Same(const Wide& a, const Wide& b) {
    return a.number == b.number && std::equal(a.parts, a.parts + 5, b.parts);
}
bool Same(const Narrow& a, const Narrow& b) {
    return std::equal(a.bytes, a.bytes + 3, b.bytes);
}

template <class T> T Item(std::uint64_t n) {
    return Numbered(n, static_cast<T*>(nullptr));
}

template <class T>
void ExpectHolds(const CHandOverArray<T>& array, std::uint64_t first, std::size_t count) {
    ASSERT_EQ(array.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(Same(array[i], Item<T>(first + i))) << "element " << i;
}

// The reader's round: append across several growths, hand over by swap, append one array
// to another (the outbox not yet taken), clear and fill again in the memory kept.
template <class T> void HandsOverEveryElementInOrder() {
    using Array = CHandOverArray<T>;
    const std::size_t many = 5 * Array::kFirstCapacity + 7;
    Array staging;
    for (std::size_t i = 0; i < many; ++i)
        staging.Append(Item<T>(i));
    Array::Seal();
    ExpectHolds(staging, 0, many);

    Array outbox;
    outbox.swap(staging);
    EXPECT_TRUE(staging.empty());
    for (std::size_t i = 0; i < 3; ++i)
        staging.Append(Item<T>(many + i));
    outbox.Append(staging);
    outbox.Append(Array{}); // nothing to add
    ExpectHolds(outbox, 0, many + 3);

    const std::size_t kept = outbox.capacity();
    outbox.clear();
    EXPECT_EQ(outbox.capacity(), kept);
    outbox.Append(Item<T>(99));
    ExpectHolds(outbox, 99, 1);

    Array taken(std::move(outbox));
    ExpectHolds(taken, 99, 1);
    taken = std::move(staging);
    ExpectHolds(taken, many, 3);
}

} // namespace

TEST(HandOverArray, HandsOverEveryElementInOrder) {
    HandsOverEveryElementInOrder<Wide>();
    HandsOverEveryElementInOrder<Narrow>();
}
