/*
 * Feeds command lines to ParseOptions and checks the outcome, the error message and the parsed
 * plan. The table test covers which outcome a line leads to and, for errors, what the message
 * mentions; the last test looks at the values that reach SimulatorOptions. Both build an argument
 * array in the shape main receives, program name first.
 */
#include "tools/dvrsim/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OptionsCase {
    const char* name;
    // Kept as pointers, so rows should use string literals, which live as long as the program.
    std::vector<const char*> args; // after the program name
    ParseOutcome outcome;
    // Read only when the outcome is Error; the other rows leave it empty.
    const char* errorPiece; // with Error: a piece of the message
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class DvrsimOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(DvrsimOptionsTest, Outcome) {
    const OptionsCase& c = GetParam();
    // The program name takes index 0, as in main. Unlike main's array, this one has no null
    // pointer at its end, so the count passed along is the only limit.
    std::vector<const char*> argv{"kalvaro-dvrsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SimulatorOptions options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.outcome);
    if (c.outcome == ParseOutcome::Error) {
        // An empty piece is found in any string, so an Error row needs a real one, or its message
        // goes unchecked.
        EXPECT_NE(error.find(c.errorPiece), std::string::npos) << error;
    }
}

// --help and --version answer without the otherwise required --port, wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    Cases, DvrsimOptionsTest,
    testing::Values(
        OptionsCase{"VersionAlone", {"--version"}, ParseOutcome::Version, ""},
        OptionsCase{
            "VersionAfterOtherOptions", {"--port", "9000", "--version"}, ParseOutcome::Version, ""},
        OptionsCase{"HelpBeforeVersion", {"--help", "--version"}, ParseOutcome::Help, ""},
        OptionsCase{"VersionTakesNoValue", {"--version=2"}, ParseOutcome::Error, "--version"},
        OptionsCase{"PortRequired", {"--count", "3"}, ParseOutcome::Error, "--port is required"},
        OptionsCase{"PortWithEquals", {"--port=9000"}, ParseOutcome::Run, ""},
        OptionsCase{"PortZero", {"--port", "0"}, ParseOutcome::Error, "--port"},
        OptionsCase{"UnknownOption",
                    {"--port", "1", "--versions"},
                    ParseOutcome::Error,
                    "unknown option --versions"},
        OptionsCase{"FastTakesNoValue", {"--port", "1", "--fast=1"}, ParseOutcome::Error, "--fast"},
        OptionsCase{
            "NoThreads", {"--port", "1", "--threads", "0"}, ParseOutcome::Error, "--threads"},
        OptionsCase{"WriteSmallerThanAReport",
                    {"--port", "1", "--fast", "--write-bytes", "123"},
                    ParseOutcome::Error,
                    "--write-bytes"},
        OptionsCase{"FastWithRate",
                    {"--port", "1", "--fast", "--rate", "5"},
                    ParseOutcome::Error,
                    "--rate"},
        OptionsCase{"FastWithSplit",
                    {"--split", "7", "--fast", "--port", "1"},
                    ParseOutcome::Error,
                    "--split"}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// The fast mode's settings arrive as given, and the paced mode's defaults stay untouched by them.
TEST(DvrsimOptionsFast, ValuesArriveInThePlan) {
    // Mixes both spellings, a value as the next argument and a value after an equals sign, with a
    // hexadecimal number among them: 0x10000 is 65'536.
    const std::vector<const char*> argv{
        "kalvaro-dvrsim",        "--port",        "9000", "--fast",        "--threads", "3",
        "--write-bytes=0x10000", "--connections", "16",   "--unique-users"};
    SimulatorOptions options;
    std::string error;
    // Stops here on any other outcome, since the values below mean something only after a
    // successful parse; the parser's message is printed with the failure.
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error),
              ParseOutcome::Run)
        << error;
    EXPECT_TRUE(options.plan.fast);
    EXPECT_EQ(options.plan.threads, 3);
    EXPECT_EQ(options.plan.writeBytes, 0x10000u);
    EXPECT_EQ(options.plan.connections, 16);
    EXPECT_TRUE(options.plan.uniqueUsers);
    // No --rate was given, and fast mode refuses one, so the rate stays at 0.
    EXPECT_EQ(options.plan.reportsPerSecond, 0);

    // A fresh object, so that the false flags below come from the defaults and not from leftovers
    // of the fast command line.
    SimulatorOptions paced;
    const std::vector<const char*> pacedArgv{"kalvaro-dvrsim", "--port", "9000", "--rate", "0.5"};
    ASSERT_EQ(ParseOptions(static_cast<int>(pacedArgv.size()), pacedArgv.data(), paced, error),
              ParseOutcome::Run);
    EXPECT_FALSE(paced.plan.fast);
    EXPECT_FALSE(paced.plan.uniqueUsers);
    EXPECT_DOUBLE_EQ(paced.plan.reportsPerSecond, 0.5);
}

} // namespace
