/*
 * Checks how CReportReader cuts a byte stream into reports: at different read boundaries, after
 * bytes that belong to no report, with other record lengths, and when the stream stops inside a
 * report. The helpers build wire bytes through BuildReport, join them and feed them to a reader
 * whose sink collects what is handed over. The last address byte serves as a tag that tells which
 * report came out. A reader keeps unfinished bytes between Feed calls, so each case starts with a
 * fresh one, and Flush must follow the last Feed to get a report that was cut off.
 */
#include "intake/ReportReader.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the first size bytes of the built report, so kHeaderSize gives a header with no record
// behind it. size must not exceed the report's length, as the iterator range is not checked.
Bytes WireBytes(const ReportFields& fields, std::size_t size = kReportSize) {
    const ReportBytes report = BuildReport(fields);
    return Bytes(report.begin(), report.begin() + size);
}

// One report from DVR 10.0.0.<tag>, whose user name carries the tag too.
ReportFields TaggedFields(std::uint32_t code, std::uint8_t tag,
                          std::uint32_t recordLength = kRecordLengthRead,
                          const char* magic = "QARN") {
    ReportFields fields;
    // Copies four characters and no NUL, so magic must have at least four.
    std::copy_n(magic, 4, fields.magic.begin());
    fields.recordLength = recordLength;
    fields.dvrAddress = {10, 0, 0, tag};
    // This is a list of two characters, not a string and a length: tag 7 gives "u\x07", the text
    // the flush test expects.
    fields.userName = {'u', static_cast<char>(tag)};
    fields.password = "p";
    fields.code = code;
    return fields;
}

Bytes MakeReport(std::uint32_t code, std::uint8_t tag,
                 std::uint32_t recordLength = kRecordLengthRead, const char* magic = "QARN") {
    return WireBytes(TaggedFields(code, tag, recordLength, magic));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Seen {
    std::uint8_t tag;
    std::uint32_t code;
};

// cuts holds ascending offsets into bytes, not piece lengths; an offset below the one before it
// would make cut - pos wrap to a huge size. With 248 bytes and cuts {5}, the reads are 0 to 5 and
// 5 to 248. Nothing is flushed here, so an unfinished report shows in HasPartial and not in the
// result.
std::vector<Seen> FeedInPieces(CReportReader& reader, const Bytes& bytes,
                               std::vector<std::size_t> cuts) {
    std::vector<Seen> seen;
    auto sink = [&](const EventReport& r) {
        seen.push_back({r.header.DvrAddress()[3], r.record.Code()});
    };
    std::size_t pos = 0;
    cuts.push_back(bytes.size());
    for (std::size_t cut : cuts) {
        reader.Feed(bytes.data() + pos, cut - pos, sink);
        pos = cut;
    }
    return seen;
}

// HasPartial can be false without a Flush only because the last report does not end in a byte that
// may begin a magic; one ending in Q would be held until the next byte or a Flush.
TEST(ReportReader, SplitAtEveryPositionGivesTheSameReport) {
    const Bytes two = Concat({MakeReport(0x01010001, 1), MakeReport(0x07030002, 2)});
    for (std::size_t cut = 1; cut < two.size(); ++cut) {
        CReportReader reader;
        const auto seen = FeedInPieces(reader, two, {cut});
        ASSERT_EQ(seen.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(seen[0].tag, 1);
        EXPECT_EQ(seen[0].code, 0x01010001u);
        EXPECT_EQ(seen[1].tag, 2);
        EXPECT_EQ(seen[1].code, 0x07030002u);
        EXPECT_FALSE(reader.HasPartial());
    }
}

TEST(ReportReader, ByteByByte) {
    const Bytes three = Concat({MakeReport(1, 1), MakeReport(2, 2), MakeReport(3, 3)});
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < three.size(); ++i)
        cuts.push_back(i);
    CReportReader reader;
    const auto seen = FeedInPieces(reader, three, cuts);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].tag, 3);
}

TEST(ReportReader, HeaderFieldsAndTexts) {
    ReportFields fields;
    fields.dvrAddress = {192, 168, 0, 10};
    // A 31-character user name fills its field with its NUL; a 32-character password has no NUL
    // and ends at its field's end, before the word that follows it.
    fields.userName = "abcdefghijklmnopqrstuvwxyzabcde";
    fields.password = std::string(32, 'Z');
    fields.opaque3 = 0x58585858; // "XXXX"
    const Bytes b = WireBytes(fields);
    CReportReader reader;
    std::vector<EventReport> seen;
    reader.Feed(b.data(), b.size(), [&](const EventReport& r) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header.AddressText(), "192.168.0.10");
    // The port is not set in this test; 8080 is the default in ReportFields.
    EXPECT_EQ(seen[0].header.PortText(), "8080");
    EXPECT_EQ(seen[0].header.UserName(), fields.userName);
    EXPECT_EQ(seen[0].header.Password(), std::string(32, 'Z'));
}

// With record length 0 the report is complete after its header, so Feed hands it over without a
// Flush. Its record is all zero, hence category 0.
TEST(ReportReader, MagicOnlyHeaderIsAccepted) {
    ReportFields fields;
    fields.recordLength = 0;
    fields.dvrAddress = {0, 0, 0, 0};
    fields.dvrPort = 0;
    fields.userName.clear();
    fields.password.clear();
    const Bytes b = WireBytes(fields, kHeaderSize);
    CReportReader reader;
    std::vector<EventReport> seen;
    reader.Feed(b.data(), b.size(), [&](const EventReport& r) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header.AddressText(), "0.0.0.0");
    EXPECT_EQ(seen[0].header.PortText(), "0");
    EXPECT_EQ(seen[0].header.UserName(), "");
    EXPECT_EQ(seen[0].record.Category(), 0);
}

struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<std::uint8_t> expectedTags;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name << " (" << c.stream.size() << " bytes)";
}

class ReportStreamTable : public ::testing::TestWithParam<StreamCase> {};

// The stream goes in as one read with no Flush, so only reports that Feed completes by itself
// count. Comparing the whole list also catches extra reports and a wrong order.
TEST_P(ReportStreamTable, Frames) {
    CReportReader reader;
    std::vector<std::uint8_t> tags;
    reader.Feed(GetParam().stream.data(), GetParam().stream.size(),
                [&](const EventReport& r) { tags.push_back(r.header.DvrAddress()[3]); });
    EXPECT_EQ(tags, GetParam().expectedTags);
}

Bytes Header(std::uint8_t tag, std::uint32_t recordLength, const char* magic = "QARN") {
    return WireBytes(TaggedFields(0, tag, recordLength, magic), kHeaderSize);
}

// At the start of a stream and right after a report, a magic begins a report whatever its record
// length, so tag 1 comes out for 0, 0x18000000 and 0xFFFFFFFF. Once bytes have been dropped, a
// magic counts only with record length 24, which the reports behind the bad bytes carry. The
// length is compared with 24 and not used as a number of bytes to skip.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReportStreamTable,
    ::testing::Values(
        StreamCase{"LowerCaseMagicDropped", Concat({Header(1, 0, "qarn"), MakeReport(0, 2)}), {2}},
        StreamCase{
            "WrongLastMagicByteDropped", Concat({Header(1, 0, "QARX"), MakeReport(0, 2)}), {2}},
        StreamCase{"BadMagicReportCostsOnlyItself",
                   // The bad report's bytes are dropped up to the next magic.
                   Concat({MakeReport(0, 1, 24, "QARX"), MakeReport(0, 2)}),
                   {2}},
        StreamCase{"RecordLengthZeroGivesRowAndNextHeaderFollows",
                   Concat({Header(1, 0), MakeReport(0, 2)}),
                   {1, 2}},
        StreamCase{"RecordLengthLittleEndianSkipsRecord",
                   // 18 00 00 00: the record is not read; its 24 bytes are
                   // dropped up to the next report's magic.
                   Concat({MakeReport(0, 1, 0x18000000), MakeReport(0, 2), MakeReport(0, 3)}),
                   {1, 2, 3}},
        StreamCase{"HugeRecordLengthDoesNotSwallowTheStream",
                   Concat({Header(1, 0xFFFFFFFF), MakeReport(0, 2)}),
                   {1, 2}},
        StreamCase{"GarbageOfOneHundredBytesThenReports",
                   Concat({Bytes(100, 0xAB), MakeReport(0, 1), MakeReport(0, 2)}),
                   {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Also right after a report with a record, whose bytes must not show in the next; whole and
// byte by byte.
TEST(ReportReader, OtherRecordLengthLeavesRecordZero) {
    // Header 3 comes directly after the record with code 0x01010001, so a reused buffer that was
    // not cleared would show in records[2].
    Bytes b = Concat({Header(1, 0), MakeReport(0x01010001, 2), Header(3, 0), MakeReport(0, 4)});
    for (const std::size_t piece : {b.size(), std::size_t{1}}) {
        CReportReader reader;
        std::vector<EVENT_RECORD> records;
        for (std::size_t at = 0; at < b.size(); at += piece)
            reader.Feed(b.data() + at, std::min(piece, b.size() - at),
                        [&](const EventReport& r) { records.push_back(r.record); });
        ASSERT_EQ(records.size(), 4u) << "piece " << piece;
        const EVENT_RECORD zero{};
        EXPECT_EQ(records[0].bytes, zero.bytes) << "piece " << piece;
        EXPECT_EQ(records[1].Code(), 0x01010001u) << "piece " << piece;
        EXPECT_EQ(records[2].bytes, zero.bytes) << "piece " << piece;
    }
}

TEST(ReportReader, FlushHandsOverPartialReportWithMissingBytesZero) {
    struct FlushCase {
        const char* name;
        std::size_t received;
        bool handed;
    };
    // Each length stops short of a whole report, so Feed holds the bytes and anything handed over
    // comes from Flush. Three bytes are no magic and are dropped; four are enough for a report. At
    // 52 the user name field is complete and the password has not begun. At 100 the header is
    // whole, but its record length still calls for a record.
    const FlushCase cases[] = {
        {"NothingReceived", 0, false},      {"ThreeMagicBytes", 3, false},
        {"MagicComplete", 4, true},         {"HeaderUpToPassword", 52, true},
        {"HeaderWithoutRecord", 100, true}, {"PartOfRecord", 110, true},
    };
    const Bytes full = MakeReport(0x01010001, 7);
    for (const auto& c : cases) {
        CReportReader reader;
        std::vector<EventReport> seen;
        auto sink = [&](const EventReport& r) { seen.push_back(r); };
        reader.Feed(full.data(), c.received, sink);
        // Even an incomplete magic counts as partial, since the next bytes may complete it.
        EXPECT_EQ(reader.HasPartial(), c.received > 0) << c.name;
        reader.Flush(sink);
        EXPECT_FALSE(reader.HasPartial()) << c.name;
        ASSERT_EQ(seen.size(), c.handed ? 1u : 0u) << c.name;
        if (!c.handed)
            continue;
        // Bytes that did not arrive read as zero.
        const EventReport& r = seen[0];
        EXPECT_EQ(r.header.DvrAddress()[3], c.received > 17 ? 7 : 0) << c.name;
        EXPECT_EQ(r.header.UserName(), c.received > 21 ? std::string("u\x07") : "") << c.name;
        EXPECT_EQ(r.header.Password(), c.received > 52 ? "p" : "") << c.name;
        // The code is the first four bytes of the record, behind the 100 header bytes. With 110
        // bytes received it is therefore intact, though the rest of the record is cut.
        EXPECT_EQ(r.record.Code(), c.received >= 104 ? 0x01010001u : 0u) << c.name;
    }
}

TEST(ReportReader, AfterFlushReadingStartsAfresh) {
    const Bytes full = MakeReport(0x01010001, 7);
    CReportReader reader;
    std::vector<std::uint8_t> tags;
    auto sink = [&](const EventReport& r) { tags.push_back(r.header.DvrAddress()[3]); };
    // Sixty bytes reach past the address, so the flushed report still shows tag 7. If Flush left
    // these bytes in the reader, the next report would be joined to them and the tags would no
    // longer be 7 and 8.
    reader.Feed(full.data(), 60, sink);
    reader.Flush(sink);
    const Bytes next = MakeReport(0, 8);
    reader.Feed(next.data(), next.size(), sink);
    EXPECT_EQ(tags, (std::vector<std::uint8_t>{7, 8}));
}

} // namespace
