/*
 * Builds reports with BuildReport and checks the resulting bytes, partly through the accessors of
 * the header and record that SplitReport returns, partly by reading fixed offsets directly. The
 * direct reads cover fields that are not read here through an accessor, and they pin the layout
 * down independently of the accessors. A parameterized suite handles the time word, whose byte
 * order follows either the event code or an explicit choice in ReportFields.
 */
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

REPORT_HEADER HeaderOf(const ReportBytes& report) {
    return SplitReport(report).header;
}

EVENT_RECORD RecordOf(const ReportBytes& report) {
    return SplitReport(report).record;
}

// Every field set to a value of its own reads back through the receiver's accessors, and each
// lands at its offset in network order.
TEST(DvrsimReportTest, EveryFieldLandsAtItsOffset) {
    ReportFields fields;
    fields.opaque1 = 0x11223344;
    fields.recordLength = 24;
    fields.opaque2 = 0x5566;
    fields.dvrAddress = {192, 168, 0, 10};
    fields.dvrPort = 8080;
    fields.userName = "operator";
    fields.password = "s3cret";
    fields.opaque3 = 0x778899AA;
    fields.code = 0x05020001;
    fields.param1 = 2;
    fields.param2 = 0xFFFFFFFE;
    fields.param3 = 0x01020304;
    fields.param4 = 0xA0B0C0D0;
    const ReportBytes report = BuildReport(fields);

    const REPORT_HEADER header = HeaderOf(report);
    EXPECT_TRUE(header.HasMagic());
    EXPECT_EQ(header.RecordLength(), 24u);
    EXPECT_EQ(header.AddressText(), "192.168.0.10");
    EXPECT_EQ(header.PortText(), "8080");
    EXPECT_EQ(header.UserName(), "operator");
    EXPECT_EQ(header.Password(), "s3cret");
    EXPECT_EQ(ReadBigEndian32(&report[4]), 0x11223344u);
    EXPECT_EQ(ReadBigEndian16(&report[12]), 0x5566u);
    // 8080 is 0x1F90, so bytes 18 and 19 must be 1F 90; swapped they would read as 36895.
    EXPECT_EQ(ReadBigEndian16(&report[18]), 8080u);
    EXPECT_EQ(ReadBigEndian32(&report[84]), 0x778899AAu);
    // From the end of the last word at 84 to the end of the header nothing may be left unset.
    EXPECT_TRUE(std::all_of(report.begin() + 88, report.begin() + kHeaderSize,
                            [](std::uint8_t b) { return b == 0; }));

    const EVENT_RECORD record = RecordOf(report);
    EXPECT_EQ(record.Code(), 0x05020001u);
    // The category is the second byte from the top: 0x05020001 gives 2.
    EXPECT_EQ(record.Category(), 2);
    EXPECT_EQ(record.Param1(), 2u);
    EXPECT_EQ(record.Param2(), 0xFFFFFFFEu);
    EXPECT_EQ(ReadBigEndian32(&report[kHeaderSize + 16]), 0x01020304u);
    EXPECT_EQ(ReadBigEndian32(&report[kHeaderSize + 20]), 0xA0B0C0D0u);
}

TEST(DvrsimReportTest, HeaderFieldsTheReceiverRejectsAreWrittenAsGiven) {
    ReportFields fields;
    fields.magic = {'q', 'a', 'r', 'n'};
    fields.recordLength = 0x18000000; // 24 written least significant byte first
    const ReportBytes report = BuildReport(fields);
    EXPECT_FALSE(HeaderOf(report).HasMagic());
    EXPECT_EQ(std::memcmp(report.data(), "qarn", 4), 0);
    // The length goes out high byte first, so 0x18000000 becomes 18 00 00 00, which a reader in
    // network order takes for 402653184 instead of 24.
    EXPECT_EQ(report[8], 0x18);
    EXPECT_EQ(report[11], 0x00);
}

struct TimeCase {
    const char* name;
    std::uint32_t code;
    TimeOrder order;
    bool networkOrder;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be shown as raw
// bytes.
void PrintTo(const TimeCase& c, std::ostream* os) {
    // Indexed by the numeric value of TimeOrder, so the texts must follow the order of its
    // enumerators, and a new enumerator needs a text here.
    static constexpr const char* kOrders[] = {"by category", "network", "little-endian"};
    *os << c.name << " {code 0x" << std::hex << c.code << std::dec << ", order "
        << kOrders[static_cast<int>(c.order)] << ", expect "
        << (c.networkOrder ? "network order" : "least significant byte first") << "}";
}

class DvrsimTimeOrderTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(DvrsimTimeOrderTest, TimeWordIsWrittenInTheChosenOrder) {
    ReportFields fields;
    fields.code = GetParam().code;
    fields.timeOrder = GetParam().order;
    // The four bytes differ from their own reverse (0x00105E5F), so a word written in the wrong
    // order cannot pass.
    fields.time = 0x5F5E1000;
    const EVENT_RECORD record = RecordOf(BuildReport(fields));
    if (GetParam().networkOrder) {
        EXPECT_EQ(record.TimeNetworkOrder(), 0x5F5E1000u);
    } else {
        EXPECT_EQ(record.TimeLittleEndian(), 0x5F5E1000u);
    }
}

// By category, 1 gives network order while 2 and 5 give little-endian. The first and last case
// share one code and differ only in the order asked for, which shows that a forced order overrides
// the category.
INSTANTIATE_TEST_SUITE_P(
    Cases, DvrsimTimeOrderTest,
    ::testing::Values(TimeCase{"SystemEventByCategory", 0x01010001, TimeOrder::ByCategory, true},
                      TimeCase{"ActionEventByCategory", 0x05020001, TimeOrder::ByCategory, false},
                      TimeCase{"NetworkEventByCategory", 0x01050001, TimeOrder::ByCategory, false},
                      TimeCase{"ForcedNetwork", 0x07030002, TimeOrder::Network, true},
                      TimeCase{"ForcedLittle", 0x01010001, TimeOrder::LittleEndian, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DvrsimReportTest, TextsFillTheirFieldAndNeverSpillOver) {
    ReportFields fields;
    fields.userName = std::string(31, 'u'); // with its NUL, exactly the field
    fields.password = std::string(40, 'p'); // cut at the field's end
    const ReportBytes report = BuildReport(fields);
    const REPORT_HEADER header = HeaderOf(report);
    EXPECT_EQ(header.UserName(), std::string(31, 'u'));
    EXPECT_EQ(report[REPORT_HEADER::kUserNameOffset + 31], 0);
    // A password that fills its field has no NUL, so the reader has to stop at 32 characters by
    // the field's width.
    EXPECT_EQ(header.Password(), std::string(32, 'p'));
    // The 8 characters cut off would show up here, in the word behind the password, if the copy
    // ran on.
    EXPECT_EQ(ReadBigEndian32(&report[84]), 0u);
}

} // namespace
