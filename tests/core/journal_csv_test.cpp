// CSV quoting of the journal's export, the stored form of a report and its packed form in
// the journal's queue.
#include "journal/CsvWriter.h"
#include "journal/JournalRecord.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
    // What a spreadsheet would run as a formula is written as text.
    {"FormulaNeutralised", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
    {"PlusNeutralised", "+1+1", "'+1+1"},
    {"MinusNeutralised", "-2+3", "'-2+3"},
    {"AtNeutralised", "@SUM(1)", "'@SUM(1)"},
    {"LeadingTabNeutralised", "\tx", "'\tx"},
    {"LeadingCrNeutralisedAndQuoted", "\rx", "\"'\rx\""},
    {"FormulaSignLaterUntouched", "a=b+c", "a=b+c"},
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

ReceivedReport ReceivedFrom(const ReportBytes& wire, std::uint64_t seq) {
    ReceivedReport r;
    std::memcpy(r.report.header.bytes.data(), wire.data(), kHeaderSize);
    std::memcpy(r.report.record.bytes.data(), wire.data() + kHeaderSize, kRecordSize);
    r.seq = seq;
    r.receivedMs = 1'700'000'000'123LL + static_cast<std::int64_t>(seq);
    r.peerAddress = {192, 168, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    r.peerPort = static_cast<std::uint16_t>(40000 + seq);
    return r;
}

// Reports packed one after another into one buffer, each against the reference its block
// gives it, and read back in order must each come back as StoreReport stores them, with their
// fields. The references: a zero record (a block's first), a flood's record, and a record of
// random bytes whose fields lie above every record's, so that differences run both ways.
TEST(PendingRecord, PackedBackToBackComeBackAsStored) {
    std::vector<ReportBytes> wires;
    wires.push_back({}); // nothing at all
    ReportBytes magicOnly{};
    std::memcpy(magicOnly.data(), "QARN", 4);
    wires.push_back(magicOnly);
    ReportFields flood;
    flood.userName = "admin";
    flood.password = "1234";
    flood.code = 0x07030002;
    flood.param1 = 2;
    wires.push_back(BuildReport(flood));
    ReportBytes full;
    full.fill(0xA5); // every word set, the password too
    wires.push_back(full);
    for (std::size_t last : {kReportSize - 1, kReportSize - 4, kHeaderSize - 1, std::size_t{1}}) {
        ReportBytes one{}; // a single byte set at the end or the start of a word
        one[last] = 7;
        wires.push_back(one);
    }
    std::mt19937 random(20261216);
    for (int i = 0; i < 300; ++i) { // runs of zeros and of bytes of any value
        ReportBytes w{};
        for (std::size_t at = 0; at < w.size();) {
            const std::size_t run = 1 + random() % 12;
            const bool zeros = random() % 2 == 0;
            for (std::size_t k = 0; k < run && at < w.size(); ++k, ++at)
                w[at] = zeros ? 0 : static_cast<std::uint8_t>(random());
        }
        wires.push_back(w);
    }
    PendingRecord above = MakePendingRecord(ReceivedFrom(wires.back(), 1'000'000));
    above.receivedMs = std::numeric_limits<std::int64_t>::max();
    above.seq = std::numeric_limits<std::uint64_t>::max();

    for (const PendingRecord& reference :
         {kZeroRecord, MakePendingRecord(ReceivedFrom(wires[2], 1)), above}) {
        std::vector<std::uint8_t> packed;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < wires.size(); ++i) {
            std::uint8_t buffer[kPackedMaxSize];
            const std::size_t n = PackPendingRecord(
                MakePendingRecord(ReceivedFrom(wires[i], i + 1)), reference, buffer);
            ASSERT_LE(n, kPackedMaxSize);
            ASSERT_EQ(PackedRecordSize(buffer), n);
            packed.insert(packed.end(), buffer, buffer + n);
            sizes.push_back(n);
        }
        const std::uint8_t* at = packed.data();
        for (std::size_t i = 0; i < wires.size(); ++i) {
            PendingRecord record;
            record.stored.bytes.fill(0xEE); // what the previous record left must not show
            ASSERT_EQ(UnpackPendingRecord(at, reference, record), sizes[i]) << "report " << i;
            at += sizes[i];
            const ReceivedReport sent = ReceivedFrom(wires[i], i + 1);
            const StoredReport expected = StoreReport(sent.report);
            EXPECT_EQ(record.stored.bytes, expected.bytes) << "report " << i;
            EXPECT_EQ(record.stored.length, expected.length) << "report " << i;
            EXPECT_EQ(record.seq, sent.seq);
            EXPECT_EQ(record.receivedMs, sent.receivedMs);
            EXPECT_EQ(record.peer, AddressValue(sent.peerAddress));
            EXPECT_EQ(record.port, sent.peerPort);
        }
        EXPECT_EQ(at, packed.data() + packed.size());
    }
}

// What a flood's backlog holds per report: a block's first record keeps only its words that
// are not zero, and a report like the first, a few seconds later from another DVR, only its
// time, number, address and port.
TEST(PendingRecord, AFloodsRecordsPackSmall) {
    ReportFields flood;
    flood.userName = "admin";
    flood.password = "1234";
    flood.code = 0x07030002;
    flood.param1 = 2;
    const ReportBytes wire = BuildReport(flood);
    const PendingRecord first = MakePendingRecord(ReceivedFrom(wire, 1));
    std::uint8_t buffer[kPackedMaxSize];
    EXPECT_LE(PackPendingRecord(first, kZeroRecord, buffer), 80u);
    EXPECT_LE(PackPendingRecord(MakePendingRecord(ReceivedFrom(wire, 5000)), first, buffer), 12u);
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
