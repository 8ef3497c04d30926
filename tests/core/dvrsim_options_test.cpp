#include "tools/dvrsim/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OptionsCase {
    const char* name;
    std::vector<const char*> args; // after the program name
    ParseOutcome outcome;
    const char* errorPiece; // with Error: a piece of the message
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class DvrsimOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(DvrsimOptionsTest, Outcome) {
    const OptionsCase& c = GetParam();
    std::vector<const char*> argv{"kalvaro-dvrsim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SimulatorOptions options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.outcome);
    if (c.outcome == ParseOutcome::Error) {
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
                    "unknown option --versions"}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

} // namespace
