#include "intake/StringPool.h"

#include <gtest/gtest.h>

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
    pool.Release(admin); // a release too many changes nothing
    pool.Release(0);
    EXPECT_EQ(pool.Text(0), "");

    // The number comes back for a new text, and the old text is not found under it.
    const auto guest = pool.Intern("guest");
    EXPECT_EQ(guest, admin);
    EXPECT_EQ(pool.Text(guest), "guest");
    EXPECT_NE(pool.Intern("admin"), guest);
}

// A sender whose every report names a new text costs nothing once its rows are gone.
TEST(StringPool, StaysBoundedWhenEveryTextIsNewAndOldUsesEnd) {
    CStringPool pool;
    std::vector<std::uint32_t> window;
    for (int i = 0; i < 100'000; ++i) {
        window.push_back(pool.Intern("user" + std::to_string(i)));
        if (window.size() > 1000) {
            pool.Release(window.front());
            window.erase(window.begin());
        }
    }
    EXPECT_EQ(pool.Size(), 1u + 1000u);
    EXPECT_EQ(pool.Text(window.back()), "user99999");
}
