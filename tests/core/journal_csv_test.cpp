// CSV quoting of the journal's export and the stored form of a report.
#include "journal/CsvWriter.h"
#include "journal/JournalRecord.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct CsvCase {
    const char* name;
    std::string field;
    std::string written;
};

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatMustBeQuoted) {
    std::string out;
    AppendCsvField(out, GetParam().field);
    EXPECT_EQ(out, GetParam().written);
}

const CsvCase kCsvCases[] = {
    {"PlainTextAsItIs", "Motion Event", "Motion Event"},
    {"EmptyStaysEmpty", "", ""},
    {"CommaQuoted", "Kim, Night", "\"Kim, Night\""},
    {"QuotesDoubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"LoneQuoteDoubled", "\"", "\"\"\"\""},
    {"LineFeedQuoted", "two\nlines", "\"two\nlines\""},
    {"CarriageReturnQuoted", "a\rb", "\"a\rb\""},
    {"CrLfQuoted", "a\r\nb", "\"a\r\nb\""},
    {"NonAsciiUtf8Untouched", "\xea\xb2\xbd\xeb\xb9\x84 caf\xc3\xa9",
     "\xea\xb2\xbd\xeb\xb9\x84 caf\xc3\xa9"},
    {"NonAsciiWithCommaQuoted", "caf\xc3\xa9,bar", "\"caf\xc3\xa9,bar\""},
    {"SemicolonAndSpacesNotQuoted", " a; b ", " a; b "},
};

INSTANTIATE_TEST_SUITE_P(Csv, CsvFieldTest, ::testing::ValuesIn(kCsvCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvLine, JoinsFieldsWithCommasAndEndsInCrLf) {
    std::string out;
    AppendCsvLine(out, {"1", "a,b", "", "x\"y"});
    AppendCsvLine(out, {"2"});
    EXPECT_EQ(out, "1,\"a,b\",,\"x\"\"y\"\r\n2\r\n");
}

TEST(StoredReport, BlanksThePasswordAndKeepsEveryOtherByte) {
    ReportFields fields;
    fields.userName = "operator";
    fields.password = std::string(32, 'p'); // fills the field: no NUL byte of its own
    fields.code = 0x07030002;
    fields.param4 = 0x01020304; // the last byte of the report is not zero
    const ReportBytes wire = BuildReport(fields);
    EventReport report{};
    std::memcpy(report.header.bytes.data(), wire.data(), kHeaderSize);
    std::memcpy(report.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize);

    const StoredReport stored = StoreReport(report);
    ASSERT_EQ(stored.length, kReportSize);
    for (std::size_t i = 0; i < kReportSize; ++i) {
        const bool inPassword = i >= REPORT_HEADER::kPasswordOffset &&
                                i < REPORT_HEADER::kPasswordOffset + REPORT_HEADER::kTextFieldSize;
        EXPECT_EQ(stored.bytes[i], inPassword ? 0 : wire[i]) << "byte " << i;
    }
    const EventReport back = LoadReport(stored.bytes.data(), stored.length);
    EXPECT_EQ(back.header.UserName(), "operator");
    EXPECT_EQ(back.header.Password(), "");
    EXPECT_EQ(back.record.bytes, report.record.bytes);
}

TEST(StoredReport, DropsTrailingZerosAndLoadPutsThemBack) {
    ReportFields fields;
    fields.code = 0x01010001; // param1..4 zero: the record ends in zero bytes
    const ReportBytes wire = BuildReport(fields);
    EventReport report{};
    std::memcpy(report.header.bytes.data(), wire.data(), kHeaderSize);
    std::memcpy(report.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize);

    const StoredReport stored = StoreReport(report);
    EXPECT_EQ(stored.length, kHeaderSize + 4); // up to the code word
    const EventReport back = LoadReport(stored.bytes.data(), stored.length);
    EXPECT_EQ(back.record.bytes, report.record.bytes);
    EXPECT_EQ(back.header.DvrAddress(), report.header.DvrAddress());
    // A report of only zeros after its magic (cut off early) keeps its magic.
    EventReport cut{};
    std::memcpy(cut.header.bytes.data(), "QARN", 4);
    EXPECT_EQ(StoreReport(cut).length, 4u);
}

TEST(JournalRecordId, JoinsRunAndNumberAndSplitsThemAgain) {
    const std::int64_t id = JournalRecordId(3, 4'000'000'000u);
    EXPECT_EQ(JournalRunOf(id), 3);
    EXPECT_EQ(JournalSeqOf(id), 4'000'000'000u);
    // Later runs sort after earlier ones whatever their numbers.
    EXPECT_LT(JournalRecordId(1, kJournalMaxSeq), JournalRecordId(2, 1));
    EXPECT_EQ(AddressFromValue(AddressValue({192, 168, 0, 255})),
              (std::array<std::uint8_t, 4>{192, 168, 0, 255}));
}

} // namespace
