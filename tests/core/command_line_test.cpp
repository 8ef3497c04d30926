/*
 * Checks that five values written as one parameter text come back as exactly those five arguments.
 * Tables first pin the two directions apart: QuoteArgument and BuildParameterText against exact
 * text, SplitCommandLine against exact argument lists. The round-trip tests then join them, so
 * writer and splitter have to agree on blanks, quotes and backslashes. Fixed hostile values come
 * first, then random ones from a seeded generator.
 */
#include "launch/CommandLine.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The value and its quoted form are mostly raw strings, so the backslashes in the table are the
// ones really in the text.
struct QuoteCase {
    const char* name;
    std::string value;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(QuoteArgument(GetParam().value), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteArgumentTest,
    ::testing::Values(
        QuoteCase{"Plain", "admin", "admin"}, QuoteCase{"EmptyStaysAnArgument", "", R"("")"},
        QuoteCase{"LeadingDashStaysBare", "-x", "-x"},
        QuoteCase{"BackslashesWithoutQuoteStayBare", R"(C:\dir\)", R"(C:\dir\)"},
        QuoteCase{"ShellCharactersNeedNoQuotes", "a;b|c&&$(x)`id`", "a;b|c&&$(x)`id`"},
        QuoteCase{"NewlineNeedsNoQuotes", "a\nb", "a\nb"},
        QuoteCase{"Space", "John Doe", R"("John Doe")"}, QuoteCase{"Tab", "a\tb", "\"a\tb\""},
        QuoteCase{"LoneQuote", R"(")", R"("\"")"},
        QuoteCase{"QuoteInside", R"(pa"ss)", R"("pa\"ss")"},
        QuoteCase{"BackslashBeforeQuoteDoubled", R"(a\"b)", R"("a\\\"b")"},
        QuoteCase{"TrailingBackslashesDoubled", R"(a b\\)", R"("a b\\\\")"},
        QuoteCase{"InnerBackslashesKept", R"(a\b c)", R"("a\b c")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildParameterTextTest, FiveValuesSeparatedBySingleSpaces) {
    EXPECT_EQ(BuildParameterText("192.168.0.10", "8080", "admin", "1234", "30"),
              "192.168.0.10 8080 admin 1234 30");
}

// Runs of blanks give no empty arguments, so an empty value left unquoted would vanish and the
// later values would move up: the second text would split into three arguments instead of five.
TEST(BuildParameterTextTest, EmptyValuesAreWrittenAsQuotedEmptyArguments) {
    EXPECT_EQ(BuildParameterText("192.168.0.10", "8080", "admin", "1234", ""),
              R"(192.168.0.10 8080 admin 1234 "")");
    EXPECT_EQ(BuildParameterText("192.168.0.10", "8080", "", "", "30"),
              R"(192.168.0.10 8080 "" "" 30)");
}

TEST(BuildParameterTextTest, UserNameWithSpaceStaysOneArgument) {
    const std::string text = BuildParameterText("10.0.0.1", "80", "John Doe", "pw", "0");
    EXPECT_EQ(text, R"(10.0.0.1 80 "John Doe" pw 0)");
    // Splitting the same text shows that the quotes do their work and are not part of the value.
    EXPECT_EQ(SplitCommandLine(text), (Args{"10.0.0.1", "80", "John Doe", "pw", "0"}));
}

TEST(BuildParameterTextTest, TimeoutIsQuotedLikeTheOthers) {
    EXPECT_EQ(BuildParameterText("a", "1", "u", "p", "3 0"), R"(a 1 u p "3 0")");
}

struct SplitCase {
    const char* name;
    std::string text;
    Args args;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheRuntimeRules) {
    EXPECT_EQ(SplitCommandLine(GetParam().text), GetParam().args);
}

// Backslashes before a quote count in pairs. In a\\"b c" the two give one backslash and the quote
// opens a quoted stretch: a\b c. In a\\\"b c the third escapes the quote, so the blank still
// separates: a\"b and c. Inside quotes a doubled quote stands for one quote and the stretch goes
// on, so "a""b c" is the single argument a"b c.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t  ", {}},
        SplitCase{"BlankRunsGiveNoEmptyArguments", "  a \t\t b  ", {"a", "b"}},
        SplitCase{"NewlineIsNoSeparator", "a\nb c", {"a\nb", "c"}},
        SplitCase{"QuotesJoinBlanks", R"("a b"c d)", {"a bc", "d"}},
        SplitCase{"QuotesInMidArgument", R"(a"b c"d)", {"ab cd"}},
        SplitCase{"QuotedEmptyIsAnArgument", R"(a "" b)", {"a", "", "b"}},
        SplitCase{"BackslashesWithoutQuoteAreLiteral", R"(a\\b\ c\)", {R"(a\\b\)", R"(c\)"}},
        SplitCase{"EvenBackslashesThenQuoteToggle", R"(a\\"b c")", {R"(a\b c)"}},
        SplitCase{"OddBackslashesThenQuoteIsLiteral", R"(a\\\"b c)", {R"(a\"b)", "c"}},
        SplitCase{"EscapedQuoteInsideQuotes", R"("a\"b c")", {R"(a"b c)"}},
        SplitCase{"DoubledQuoteInsideQuotesStaysQuoted", R"("a""b c")", {R"(a"b c)"}},
        SplitCase{"DoubledQuoteOutsideQuotesIsEmpty", R"(a""b)", {"ab"}},
        SplitCase{"UnterminatedQuoteRunsToTheEnd", R"("a b)", {"a b"}},
        SplitCase{"TrailingBackslashesBeforeClosingQuote", R"("a\\\\" b)", {R"(a\\)", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowValues {
    const char* name;
    std::array<std::string, 5> values; // address, port, user name, password, timeout
};

void PrintTo(const RowValues& c, std::ostream* os) {
    *os << c.name;
}

// Gives the values the type that SplitCommandLine returns, so one comparison covers count, order
// and content.
Args AsArgs(const std::array<std::string, 5>& values) {
    return Args(values.begin(), values.end());
}

class RoundTripTest : public ::testing::TestWithParam<RowValues> {};

// Whatever a DVR puts into its user name and password, empty ones included, the program gets
// exactly five arguments, each value in its place.
TEST_P(RoundTripTest, SplitGivesBackTheFiveValuesInTheirPlaces) {
    const auto& v = GetParam().values;
    const std::string text = BuildParameterText(v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(SplitCommandLine(text), AsArgs(v)) << "parameter text: " << text;
}

// A value of one backslash and one quote is written as "\\\"". The splitter meets three
// backslashes before a quote, takes one backslash and a literal quote, and has the value back.
INSTANTIATE_TEST_SUITE_P(
    HostileValues, RoundTripTest,
    ::testing::Values(
        RowValues{"Plain", {"192.168.0.10", "8080", "admin", "1234", "30"}},
        RowValues{"Quotes", {"1.2.3.4", "1", R"(a"b)", R"(""")", "0"}},
        RowValues{"QuotesWithoutBlanks", {"1.2.3.4", "1", R"("x)", R"(y")", "0"}},
        RowValues{"BackslashQuote", {"1.2.3.4", "1", R"(\")", R"(a\\"b c)", "0"}},
        RowValues{"TrailingBackslashUnquoted", {"1.2.3.4", "1", R"(dom\)", R"(pw\\)", "0"}},
        RowValues{"TrailingBackslashQuoted", {"1.2.3.4", "1", R"(a b\)", R"("\\)", "0"}},
        RowValues{"ShellCommandSubstitution", {"1.2.3.4", "1", "$(rm -rf x)", "`id`", "0"}},
        RowValues{"ShellOperators", {"1.2.3.4", "1", "a;b", "x | y && z", "0"}},
        RowValues{"Newlines", {"1.2.3.4", "1", "a\nb", "\n\"\n", "0"}},
        RowValues{"Blanks", {"1.2.3.4", "1", " lead", "tab\there ", "0"}},
        RowValues{"EmptyUserAndPassword", {"192.168.0.10", "8080", "", "", "30"}},
        RowValues{"EmptyUserOnly", {"192.168.0.10", "8080", "", "1234", "30"}},
        RowValues{"EmptyTimeout", {"192.168.0.10", "8080", "admin", "1234", ""}},
        RowValues{"AllEmpty", {"", "", "", "", ""}},
        RowValues{"AllEmptyButAddress", {"1.2.3.4", "", "", "", ""}},
        RowValues{"OnlyBlankUser", {"1.2.3.4", "1", " ", "\t", "0"}},
        RowValues{"EmptyNextToQuotedValues", {"1.2.3.4", "1", "", "a b\\", ""}},
        RowValues{"ValuesStartingWithDash", {"1.2.3.4", "1", "-u", "--password=x", "-1"}},
        RowValues{"DashAndEmpty", {"1.2.3.4", "1", "-", "", "-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random values built from the characters that matter to the rules, many times over.
TEST(RoundTripFuzzTest, RandomHostileValuesComeBackWhole) {
    const std::string alphabet = "ab- \t\\\"\n;$()`|&'";
    // A fixed seed repeats the same values on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240611);
    // Length 0 is included so that empty values turn up among the five.
    std::uniform_int_distribution<std::size_t> length(0, 12);
    // Both bounds are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    const auto randomValue = [&] {
        std::string value(length(random), ' ');
        for (char& c : value) {
            c = alphabet[pick(random)];
        }
        return value;
    };
    for (int round = 0; round < 5000; ++round) {
        // The elements of a braced list are evaluated left to right, which keeps the order of the
        // random draws fixed; the arguments of a function call would not promise that.
        const std::array<std::string, 5> values{randomValue(), randomValue(), randomValue(),
                                                randomValue(), randomValue()};
        const std::string text =
            BuildParameterText(values[0], values[1], values[2], values[3], values[4]);
        // Ends at the first bad round and shows its text, rather than reporting thousands of
        // failures.
        ASSERT_EQ(SplitCommandLine(text), AsArgs(values)) << "parameter text: " << text;
    }
}

} // namespace
