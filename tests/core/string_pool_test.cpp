#include "base/StringPool.h"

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

    // Named again right after its last use ended, by the next row: a live entry again.
    const auto again = pool.Intern("admin");
    EXPECT_EQ(pool.Text(again), "admin");
    EXPECT_EQ(pool.Size(), 2u);
    pool.Release(again);
    EXPECT_EQ(pool.Size(), 1u);

    // The number comes back for a new text, and the old text is not found under it.
    const auto guest = pool.Intern("guest");
    EXPECT_EQ(guest, admin);
    EXPECT_EQ(pool.Text(guest), "guest");
    EXPECT_NE(pool.Intern("admin"), guest);
}

// A user name and password kept as one entry: each has a number of its own that gives
// its text and is released on its own; the entry goes with the last of its uses. An
// empty text is 0, never a number the entry would have to count.
TEST(StringPool, KeepsAUserNameAndPasswordAsOnePair) {
    CStringPool pool;
    const auto [user, password] = pool.Intern("admin", "secret");
    EXPECT_NE(user, 0u);
    EXPECT_NE(password, 0u);
    EXPECT_NE(user, password);
    EXPECT_EQ(pool.Text(user), "admin");
    EXPECT_EQ(pool.Text(password), "secret");
    EXPECT_EQ(pool.Intern("admin", "secret"), std::make_pair(user, password));
    // Another pair, or a text alone, is an entry of its own.
    const auto swapped = pool.Intern("secret", "admin");
    EXPECT_NE(swapped.first, password);
    EXPECT_EQ(pool.Text(swapped.first), "secret");
    const auto alone = pool.Intern("admin");
    EXPECT_NE(alone, user);
    EXPECT_EQ(pool.Size(), 4u);

    const auto [noUser, onlyPassword] = pool.Intern("", "secret");
    EXPECT_EQ(noUser, 0u);
    EXPECT_EQ(pool.Text(onlyPassword), "secret");
    EXPECT_EQ(pool.Intern("", ""), std::make_pair(0u, 0u));
    // The number next to a lone text's was never handed out: releasing it changes nothing.
    pool.Release(alone + 1);
    pool.Release(onlyPassword ^ 1);
    EXPECT_EQ(pool.Text(alone), "admin");
    EXPECT_EQ(pool.Text(onlyPassword), "secret");
    pool.Release(onlyPassword);
    EXPECT_EQ(pool.Text(onlyPassword), "");

    // Two rows' worth of uses: the entry stays whole until all four have ended, whichever
    // number they came under.
    pool.Release(password);
    pool.Release(password);
    pool.Release(user);
    EXPECT_EQ(pool.Text(user), "admin");
    EXPECT_EQ(pool.Text(password), "secret");
    EXPECT_EQ(pool.Size(), 4u);
    pool.Release(user);
    EXPECT_EQ(pool.Text(user), "");
    EXPECT_EQ(pool.Size(), 3u);
    EXPECT_EQ(pool.Text(swapped.second), "admin");
    EXPECT_EQ(pool.Text(alone), "admin");
}

namespace {

struct UsesCase {
    const char* name;
    std::uint32_t rows;
};

void PrintTo(const UsesCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const char* name) {
    std::string text;
    for (const char* p = name; *p; ++p)
        text += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return text;
}

class StringPoolUses : public ::testing::TestWithParam<UsesCase> {};

// A pair held by many rows at once (every report from one DVR) is counted exactly, past
// what a byte or two would hold: it is forgotten with the last row, not before or never.
TEST_P(StringPoolUses, CountsEveryUseOfAPairHeldByManyRows) {
    const std::uint32_t rows = GetParam().rows;
    CStringPool pool;
    const auto other = pool.Intern("operator", "1234");
    std::pair<std::uint32_t, std::uint32_t> ids;
    for (std::uint32_t i = 0; i < rows; ++i)
        ids = pool.Intern("admin", "admin");
    ASSERT_NE(ids.first, ids.second);
    for (std::uint32_t i = 0; i + 1 < rows; ++i) {
        pool.Release(ids.first);
        pool.Release(ids.second);
    }
    // Down to one row, and up again past where the count had been.
    EXPECT_EQ(pool.Text(ids.first), "admin");
    for (std::uint32_t i = 0; i < rows; ++i)
        ASSERT_EQ(pool.Intern("admin", "admin"), ids);
    for (std::uint32_t i = 0; i < rows; ++i) {
        pool.Release(ids.first);
        pool.Release(ids.second);
    }
    EXPECT_EQ(pool.Text(ids.second), "admin");
    pool.Release(ids.first);
    EXPECT_EQ(pool.Text(ids.second), "admin"); // its last use
    pool.Release(ids.second);
    EXPECT_EQ(pool.Text(ids.first), "");
    EXPECT_EQ(pool.Size(), 2u);
    EXPECT_EQ(pool.Text(other.second), "1234");

    // The entry is free for a new pair, counted from one again.
    const auto next = pool.Intern("guest", "guest");
    EXPECT_EQ(next, ids);
    pool.Release(next.first);
    pool.Release(next.second);
    EXPECT_EQ(pool.Text(next.first), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StringPoolUses,
                         ::testing::Values(UsesCase{"one row", 1},
                                           UsesCase{"127 rows, the most a byte counts", 127},
                                           UsesCase{"128 rows, past a byte", 128},
                                           UsesCase{"70000 rows, past two bytes", 70'000}),
                         [](const ::testing::TestParamInfo<UsesCase>& info) {
                             return CaseName(info.param.name);
                         });

} // namespace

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
    // with a length byte or three and one for the empty second text of its entry. Holes
    // are at most half of what was written.
    const std::size_t live = 10 * (longest + 4) + kWindow * 12;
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
    [](const ::testing::TestParamInfo<LengthCase>& info) { return CaseName(info.param.name); });

} // namespace

// Many texts and pairs taken and let go in random order, checked against plain maps:
// every number in use keeps its text and is found again by it, through arena
// compactions, the table's deletions and counts that pass a byte and come back, and
// numbers are used again.
TEST(StringPool, AgreesWithAPlainMapThroughCompactions) {
    std::mt19937 random(20261215);
    CStringPool pool;
    using Ids = std::pair<std::uint32_t, std::uint32_t>;
    using Texts = std::pair<std::string, std::string>;
    struct Held {
        Ids ids;
        std::uint32_t uses; // of both numbers together
    };
    std::map<Texts, Held> byTexts;
    std::map<std::uint32_t, std::string> byId;         // numbers in use
    std::vector<std::pair<std::uint32_t, Texts>> uses; // one entry per use not yet released
    std::size_t mostEntries = 0;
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
        // Phases that fill up to 3000 uses and drain down to none, so that the counts of
        // the texts many rows hold go up past a byte and down again.
        const bool filling = step / 10'000 % 2 == 0;
        const bool take =
            uses.empty() || (uses.size() < 3000 && random() % 4 < (filling ? 3u : 1u));
        const std::size_t arenaBefore = pool.ArenaBytes();
        if (take) {
            // A vocabulary that drifts, so that old texts are forgotten for good, with now
            // and then an empty text; and half the time one of a few texts that many rows
            // hold at once, so that their counts pass a byte and fall back. A lone text is
            // a pair with an empty second.
            const auto drifting = [&] {
                return random() % 16 == 0 ? std::string() : textOf(step / 4 + random() % 4000);
            };
            const std::uint32_t kind = random() % 6;
            const bool alone = kind == 0 || kind == 3;
            const Texts texts = kind == 0   ? Texts{"hot", ""}
                                : kind == 1 ? Texts{"admin", "admin"}
                                : kind == 2 ? Texts{"", "hot"}
                                : alone     ? Texts{drifting(), ""}
                                            : Texts{drifting(), drifting()};
            const Ids ids =
                alone ? Ids{pool.Intern(texts.first), 0} : pool.Intern(texts.first, texts.second);
            ASSERT_EQ(ids.first == 0, texts.first.empty()) << texts.first;
            ASSERT_EQ(ids.second == 0, texts.second.empty()) << texts.second;
            if (ids == Ids{0, 0})
                continue;
            if (const auto it = byTexts.find(texts); it != byTexts.end()) {
                ASSERT_EQ(ids, it->second.ids) << texts.first << " " << texts.second;
            } else {
                for (const std::uint32_t id : {ids.first, ids.second})
                    ASSERT_TRUE(id == 0 || byId.count(id) == 0) << "number " << id << " is in use";
                byTexts[texts] = {ids, 0};
                if (ids.first != 0)
                    byId[ids.first] = texts.first;
                if (ids.second != 0)
                    byId[ids.second] = texts.second;
            }
            for (const std::uint32_t id : {ids.first, ids.second}) {
                if (id != 0) {
                    ++byTexts[texts].uses;
                    uses.emplace_back(id, texts);
                }
            }
        } else {
            const std::size_t at = random() % uses.size();
            const auto [id, texts] = uses[at];
            uses[at] = uses.back();
            uses.pop_back();
            pool.Release(id);
            Held& held = byTexts[texts];
            if (--held.uses == 0) {
                byId.erase(held.ids.first);
                byId.erase(held.ids.second);
                byTexts.erase(texts);
            }
        }
        if (pool.ArenaBytes() < arenaBefore)
            ++compactions;
        ASSERT_EQ(pool.Size(), byTexts.size() + 1);
        mostEntries = std::max(mostEntries, byTexts.size());

        if (step % 10'000 == 9'999) {
            for (const auto& [id, text] : byId)
                ASSERT_EQ(pool.Text(id), text) << "number " << id;
            for (const auto& [texts, held] : byTexts) {
                ASSERT_EQ(pool.Intern(texts.first, texts.second), held.ids) << texts.first;
                pool.Release(held.ids.first);
                pool.Release(held.ids.second);
            }
        }
    }
    EXPECT_GT(compactions, 10);
    EXPECT_LE(pool.NumberCount(), mostEntries + 1 + 4096);
}
