#include "intake/StringPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Texts are kept once while any row uses them, and forgotten with their last use, so
// that a list that drops its oldest rows does not keep their texts.
TEST(StringPool, SharesTextsAndForgetsThemWithTheirLastUse) {
    CStringPool pool;
    const auto admin = pool.Intern("admin");
    EXPECT_EQ(pool.Intern("admin"), admin);
    EXPECT_EQ(pool.Intern(""), 0u);
    EXPECT_EQ(pool.Size(), 2u);

    pool.Release(admin);
    EXPECT_EQ(pool.Text(admin), "admin"); // one use is left
    pool.Release(admin);
    EXPECT_EQ(pool.Size(), 1u);
    EXPECT_EQ(pool.Text(admin), ""); // not the bytes it had
    pool.Release(admin);             // a release too many changes nothing
    pool.Release(0);
    EXPECT_EQ(pool.Text(0), "");

    // The number comes back for a new text, and the old text is not found under it.
    const auto guest = pool.Intern("guest");
    EXPECT_EQ(guest, admin);
    EXPECT_EQ(pool.Text(guest), "guest");
    EXPECT_NE(pool.Intern("admin"), guest);
}

// A sender whose every report names a new text costs nothing once its rows are gone:
// the arena, the table and the numbers stay within what the rows held at once need.
TEST(StringPool, StaysBoundedWhenEveryTextIsNewAndOldUsesEnd) {
    constexpr std::size_t kWindow = 10'000;
    CStringPool pool;
    std::deque<std::uint32_t> window;
    std::size_t longest = 0;
    for (int i = 0; i < 300'000; ++i) {
        // Now and then a text far longer than a header field, so that pages of their own
        // are let go as well.
        const std::string text = i % 1000 == 0 ? std::string(20'000, 'x') + std::to_string(i)
                                               : "user" + std::to_string(i);
        longest = std::max(longest, text.size());
        window.push_back(pool.Intern(text));
        if (window.size() > kWindow) {
            pool.Release(window.front());
            window.pop_front();
        }
    }
    EXPECT_EQ(pool.Size(), 1u + kWindow);
    EXPECT_EQ(pool.Text(window.back()), "user299999");

    // Live texts: at most 10 long ones (one in a thousand), the rest 4 + 6 digits, each
    // with a length byte or three. Holes are at most half of what was written.
    const std::size_t live = 10 * (longest + 3) + kWindow * 11;
    EXPECT_LE(pool.ArenaBytes(), 2 * live + 2 * CStringPool::kPageBytes);
    // At most 70 % full, doubling: fewer than 2 / 0.7 buckets per text.
    EXPECT_LE(pool.BucketCount(), 3 * (kWindow + 1));
    EXPECT_LE(pool.NumberCount(), kWindow + 2 + 4096);
}

namespace {

struct LengthCase {
    const char* name;
    std::size_t length;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class StringPoolLengths : public ::testing::TestWithParam<LengthCase> {};

// A text of any length comes back whole, among short ones written before and after it.
TEST_P(StringPoolLengths, KeepsATextOfAnyLength) {
    const LengthCase& c = GetParam();
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i)
        text += static_cast<char>('a' + i % 26);
    text.back() = '#'; // unlike its neighbours' bytes
    CStringPool pool;
    const auto before = pool.Intern("before");
    const auto id = pool.Intern(text);
    const auto after = pool.Intern("after");
    EXPECT_EQ(pool.Text(id), text);
    EXPECT_EQ(pool.Intern(text), id);
    EXPECT_NE(pool.Intern(text.substr(0, c.length - 1)), id);
    EXPECT_EQ(pool.Text(before), "before");
    EXPECT_EQ(pool.Text(after), "after");
    pool.Release(id);
    EXPECT_EQ(pool.Text(id), text);
    pool.Release(id);
    EXPECT_EQ(pool.Text(id), "");
    EXPECT_EQ(pool.Text(after), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StringPoolLengths,
    ::testing::Values(LengthCase{"one byte", 1}, LengthCase{"a full header field", 32},
                      LengthCase{"the longest with a one-byte length", 127},
                      LengthCase{"the shortest with a two-byte length", 128},
                      LengthCase{"the shortest with a three-byte length", 16384},
                      LengthCase{"just short of a page of its own", CStringPool::kOwnPageFrom - 3},
                      LengthCase{"with a page of its own", CStringPool::kOwnPageFrom},
                      LengthCase{"longer than a page", 3 * CStringPool::kPageBytes + 5}),
    [](const ::testing::TestParamInfo<LengthCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

} // namespace

// Many texts taken and let go in random order, checked against a plain map: every number
// in use keeps its text and is found again by it, through arena compactions and the
// table's deletions, and numbers are used again.
TEST(StringPool, AgreesWithAPlainMapThroughCompactions) {
    std::mt19937 random(20261215);
    CStringPool pool;
    struct Held {
        std::string text;
        std::uint32_t uses;
    };
    std::map<std::uint32_t, Held> byId;
    std::map<std::string, std::uint32_t> byText;
    std::vector<std::uint32_t> uses; // one entry per use not yet released
    std::size_t mostNumbers = 0;
    int compactions = 0;

    const auto textOf = [&](std::uint32_t n) {
        // The same n always gives the same text; lengths from 1 to 60, some much longer.
        std::string text = std::to_string(n);
        const std::size_t length = n % 97 == 0 ? 300 + n % 20'000 : 1 + n % 60;
        while (text.size() < length)
            text += static_cast<char>('A' + (n + text.size()) % 50);
        return text.substr(0, length);
    };

    for (int step = 0; step < 200'000; ++step) {
        const bool take = uses.empty() || (uses.size() < 3000 && random() % 2 == 0);
        const std::size_t arenaBefore = pool.ArenaBytes();
        if (take) {
            // A vocabulary that drifts, so that old texts are forgotten for good.
            const std::string text = textOf(step / 4 + random() % 4000);
            const std::uint32_t id = pool.Intern(text);
            ASSERT_NE(id, 0u);
            if (const auto it = byText.find(text); it != byText.end()) {
                ASSERT_EQ(id, it->second) << text;
                ++byId[id].uses;
            } else {
                ASSERT_EQ(byId.count(id), 0u) << "number " << id << " is still in use";
                byText[text] = id;
                byId[id] = {text, 1};
            }
            uses.push_back(id);
        } else {
            const std::size_t at = random() % uses.size();
            const std::uint32_t id = uses[at];
            uses[at] = uses.back();
            uses.pop_back();
            pool.Release(id);
            if (--byId[id].uses == 0) {
                byText.erase(byId[id].text);
                byId.erase(id);
            }
        }
        if (pool.ArenaBytes() < arenaBefore)
            ++compactions;
        ASSERT_EQ(pool.Size(), byId.size() + 1);
        mostNumbers = std::max(mostNumbers, byId.size());

        if (step % 10'000 == 9'999) {
            for (const auto& [id, held] : byId) {
                ASSERT_EQ(pool.Text(id), held.text) << "number " << id;
                ASSERT_EQ(pool.Intern(held.text), id) << held.text;
                pool.Release(id);
            }
        }
    }
    EXPECT_GT(compactions, 10);
    EXPECT_LE(pool.NumberCount(), mostNumbers + 1 + 4096);
}
