/*
 * Runs PortFromText over a table of texts and expects the port number, or 0 for whatever gives no
 * port from 1 to 65535. The rows ask for the reading of a decimal number with sign, fraction and
 * exponent: leading blanks are skipped, text after the number is ignored and the fraction is cut
 * off.
 */
#include "intake/PortText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PortCase {
    const char* name;
    const char* text;
    int port; // 0: no listening socket
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name << " {\"" << c.text << "\" -> " << c.port << "}";
}

class PortTextTable : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortTextTable, Converts) {
    EXPECT_EQ(PortFromText(GetParam().text), GetParam().port) << '"' << GetParam().text << '"';
}

// The range must be checked before narrowing: in 16 bits -1 would become 65535 and 70000 would
// become 4464, and 4294975296 is 2^32 + 8000, so its low 32 bits alone would pass as port 8000.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextTable,
    ::testing::Values(PortCase{"Plain", "8000", 8000},
                      PortCase{"FractionTruncated", "8000.9", 8000},
                      PortCase{"LeadingBlanks", " \t8000", 8000},
                      PortCase{"TrailingJunkIgnored", "8000abc", 8000},
                      PortCase{"PlusSign", "+8000", 8000}, PortCase{"Exponent", "8e3", 8000},
                      PortCase{"LeadingDot", ".5e4", 5000}, PortCase{"Highest", "65535", 65535},
                      PortCase{"Lowest", "1", 1}, PortCase{"JustBelowOne", "0.99", 0},
                      PortCase{"Zero", "0", 0}, PortCase{"MinusOneDoesNotWrap", "-1", 0},
                      PortCase{"AboveRangeDoesNotWrap", "70000", 0},
                      PortCase{"JustAboveRange", "65536", 0}, PortCase{"NotANumber", "abc", 0},
                      PortCase{"Empty", "", 0}, PortCase{"TwoSigns", "+-8000", 0},
                      PortCase{"Huge", "1e400", 0}, PortCase{"BeyondInt32", "4294975296", 0},
                      PortCase{"Infinity", "inf", 0}, PortCase{"NaN", "nan", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
