/*
 * Parses allow-list and bind settings from literal text and checks which IPv4 addresses they
 * admit, how bad entries are reported and what text comes back. Each AllowCase row drives one run
 * of the table test, which builds its own list and error vector, so rows share no state. Ip turns
 * dotted text into the numeric form that Allows takes and that a bind setting holds. The single
 * tests after the table cover the wording of errors, the byte form of an address, and the bind
 * setting, which takes one address at most.
 */
#include "intake/AllowList.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::uint32_t Ip(const char* text) {
    const auto address = ParseIpv4(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(0);
}

// An empty normalised text is ambiguous: both an empty setting and one made only of bad entries
// give it. The allowed and refused addresses are what tell the two apart.
struct AllowCase {
    const char* name;
    std::string setting;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
    std::size_t errors;
    std::string normalised;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes.
void PrintTo(const AllowCase& c, std::ostream* os) {
    *os << c.name;
}

class AllowListTable : public ::testing::TestWithParam<AllowCase> {};

TEST_P(AllowListTable, LetsInOnlyWhatTheSettingNames) {
    const AllowCase& c = GetParam();
    std::vector<std::string> errors;
    // A list comes back even when entries are refused, so the checks below run for bad settings as
    // well.
    const CAllowList list = CAllowList::Parse(c.setting, errors);
    for (const char* address : c.allowed)
        EXPECT_TRUE(list.Allows(Ip(address))) << address;
    for (const char* address : c.refused)
        EXPECT_FALSE(list.Allows(Ip(address))) << address;
    // One error per bad entry; blank pieces between commas are not entries, so " , ,\t" gives 0
    // errors.
    EXPECT_EQ(errors.size(), c.errors);
    EXPECT_EQ(list.Text(), c.normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AllowListTable,
    ::testing::Values(
        AllowCase{"EmptyLetsEveryoneIn", "", {"0.0.0.0", "8.8.8.8", "255.255.255.255"}, {}, 0, ""},
        AllowCase{"BlanksAndCommasOnlyAreEmpty", " , ,\t", {"8.8.8.8"}, {}, 0, ""},
        AllowCase{"BlockAndSingleAddress",
                  "192.168.1.0/24, 10.0.0.7",
                  {"192.168.1.0", "192.168.1.255", "10.0.0.7"},
                  {"192.168.2.1", "192.168.0.255", "10.0.0.6", "10.0.0.8"},
                  0,
                  "192.168.1.0/24, 10.0.0.7/32"},
        AllowCase{"NoSpacesAndTrailingComma",
                  "10.0.0.0/8,172.16.0.0/12,",
                  {"10.255.255.255", "172.31.0.1"},
                  {"11.0.0.0", "172.32.0.1"},
                  0,
                  "10.0.0.0/8, 172.16.0.0/12"},
        AllowCase{"HostBitsSetMeanTheNetwork",
                  "10.0.0.7/24",
                  {"10.0.0.1", "10.0.0.200"},
                  {"10.0.1.7"},
                  0,
                  "10.0.0.0/24"},
        AllowCase{"PrefixZeroIsEveryAddressOnPurpose",
                  "0.0.0.0/0",
                  {"1.2.3.4", "255.0.0.1"},
                  {},
                  0,
                  "0.0.0.0/0"},
        AllowCase{"PrefixThirtyOne",
                  "10.0.0.4/31",
                  {"10.0.0.4", "10.0.0.5"},
                  {"10.0.0.3", "10.0.0.6"},
                  0,
                  "10.0.0.4/31"},
        AllowCase{"GarbageAloneAllowsNothing", "garbage", {}, {"127.0.0.1", "8.8.8.8"}, 1, ""},
        AllowCase{"AllEntriesBadAllowsNothing",
                  "300.1.1.1, 10.0.0.0/33, ::1",
                  {},
                  {"10.0.0.1", "127.0.0.1"},
                  3,
                  ""},
        AllowCase{"BadEntryNeverWidens",
                  "10.0.0.7, 10.0.0.0/99, *",
                  {"10.0.0.7"},
                  {"10.0.0.8", "192.168.1.1"},
                  2,
                  "10.0.0.7/32"},
        AllowCase{"MalformedForms",
                  "1.2.3, 1.2.3.4.5, 1..2.3, 010.0.0.1, 1.2.3.4/, 1.2.3.4/-1, -1.2.3.4, "
                  "1.2.3.4 /24, 1.2.3.4/24/8, 0x7f.0.0.1",
                  {},
                  {"1.2.3.4", "10.0.0.1", "127.0.0.1"},
                  10,
                  ""},
        AllowCase{"IPv6IsReportedNotGuessed",
                  "fe80::1/64, ::ffff:10.0.0.1, 10.0.0.2",
                  {"10.0.0.2"},
                  {"10.0.0.1"},
                  2,
                  "10.0.0.2/32"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllowList, ErrorsNameTheEntryAndWhy) {
    std::vector<std::string> errors;
    CAllowList::Parse("10.0.0.1, 10.0.0.0/40, fe80::1, 256.0.0.1", errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("10.0.0.0/40"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("prefix"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("fe80::1"), std::string::npos) << errors[1];
    EXPECT_NE(errors[1].find("IPv6"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("256.0.0.1"), std::string::npos) << errors[2];
}

TEST(AllowList, DefaultAndByteFormAgree) {
    EXPECT_TRUE(CAllowList().Allows(std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    std::vector<std::string> errors;
    const CAllowList list = CAllowList::Parse("192.168.1.0/24", errors);
    EXPECT_TRUE(list.Allows(std::array<std::uint8_t, 4>{192, 168, 1, 77}));
    // The first byte is the most significant; swapping the first two must take the address out of
    // the block.
    EXPECT_FALSE(list.Allows(std::array<std::uint8_t, 4>{168, 192, 1, 77}));
    EXPECT_FALSE(list.AllowsEveryone());
}

TEST(Ipv4Text, RoundTripsWithTheParser) {
    for (const char* text : {"0.0.0.0", "10.0.0.7", "192.168.100.1", "255.255.255.255"})
        EXPECT_EQ(Ipv4Text(Ip(text)), text);
}

TEST(BindSetting, EmptyIsEveryAddressOtherwiseOneAddress) {
    struct BindCase {
        const char* name;
        const char* setting;
        bool any;
        const char* address; // nullptr when the setting is refused
    };
    const BindCase cases[] = {
        {"Empty", "", true, "0.0.0.0"},
        {"Blanks", "  ", true, "0.0.0.0"},
        {"AllAddressesWritten", "0.0.0.0", true, "0.0.0.0"},
        {"Loopback", "127.0.0.1", false, "127.0.0.1"},
        {"BlanksAround", " 192.168.1.5 ", false, "192.168.1.5"},
        {"Block", "192.168.1.0/24", false, nullptr},
        {"TwoAddresses", "10.0.0.1, 10.0.0.2", false, nullptr},
        {"HostName", "localhost", false, nullptr},
        {"IPv6", "::1", false, nullptr},
        {"BadOctet", "10.0.0.256", false, nullptr},
    };
    for (const BindCase& c : cases) {
        const BindSetting bind = ParseBindSetting(c.setting);
        // Checked for refused settings too: a bad address must not turn into listening on every
        // address.
        EXPECT_EQ(bind.anyAddress, c.any) << c.name;
        if (c.address) {
            EXPECT_TRUE(bind.error.empty()) << c.name << ": " << bind.error;
            EXPECT_EQ(bind.address, Ip(c.address)) << c.name;
        } else {
            // The error must quote the setting. No refused case is empty, which matters because
            // find would match an empty text anywhere.
            EXPECT_NE(bind.error.find(c.setting), std::string::npos)
                << c.name << ": " << bind.error;
        }
    }
}

} // namespace
