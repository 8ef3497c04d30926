// The event reference "<run>-<No.>": written, read back, and what is not one.
#include "journal/JournalRef.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(JournalRef, WritesRunDashNumberAndReadsItBack) {
    struct Case {
        std::int64_t run;
        std::uint64_t seq;
        const char* text;
    };
    // The last two rows sit on the upper limits, number 4294967295 and run 2147483647; one more of
    // either is refused in the next test.
    const Case cases[] = {
        {17, 42, "17-42"},
        {1, 1, "1-1"},
        {3, kJournalMaxSeq, "3-4294967295"},
        {0x7FFFFFFF, 7, "2147483647-7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JournalRef(c.run, c.seq), c.text);
        // Text built from the joined id must equal text built from the pair, and parsing it must
        // lead back to the same id.
        const std::int64_t id = JournalRecordId(c.run, c.seq);
        EXPECT_EQ(JournalRefOfId(id), c.text);
        const auto parts = ParseJournalRef(c.text);
        // An assertion that ends the test, since parts is dereferenced right after.
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->run, c.run);
        EXPECT_EQ(parts->seq, c.seq);
        EXPECT_EQ(JournalIdOfRef(c.text), std::optional<std::int64_t>(id));
    }
    // The same number in two runs: two references, two records.
    EXPECT_NE(JournalRef(1, 5), JournalRef(2, 5));
    EXPECT_NE(JournalIdOfRef("1-5"), JournalIdOfRef("2-5"));
    EXPECT_EQ(JournalIdOfRef("  9-12\t"), JournalRecordId(9, 12)); // as typed into a field
}

TEST(JournalRef, RefusesWhatNoRecordCanHave) {
    // Blanks are accepted around a reference but not inside it, and run and number both start at
    // 1. The twenty-digit values exceed 64 bits, so they must not wrap into range. The en dash row
    // spells 42 as escapes because plain digits would extend the preceding hex escape.
    const char* const refused[] = {
        "",
        "   ",
        "17",
        "17-",
        "-42",
        "17-42-1",
        "17 - 42",
        "+17-42",
        "17-+42",
        "17--42",
        "0x11-42",
        "a-42",
        "17-4x",
        "0-42",
        "17-0",
        "2147483648-1",
        "1-4294967296",
        "99999999999999999999-1",
        "1-99999999999999999999",
        "17\xe2\x80\x93\x34\x32", // an en dash between
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseJournalRef(text).has_value());
        EXPECT_FALSE(JournalIdOfRef(text).has_value());
    }
}

} // namespace
