#include "intake/ReportReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One report as a DVR sends it; the fields tests look at are settable.
Bytes MakeReport(std::uint32_t code, std::uint8_t tag, std::uint32_t recordLength = 24,
                 const char* magic = "QARN") {
    Bytes b(kReportSize, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(magic[i]);
    b[8] = recordLength >> 24;
    b[9] = recordLength >> 16;
    b[10] = recordLength >> 8;
    b[11] = recordLength & 0xFF;
    b[14] = 10, b[15] = 0, b[16] = 0, b[17] = tag; // address 10.0.0.tag
    b[18] = 0x1F, b[19] = 0x90;                    // port 8080
    b[20] = 'u', b[21] = tag;
    b[52] = 'p';
    b[100] = code >> 24, b[101] = code >> 16, b[102] = code >> 8, b[103] = code & 0xFF;
    return b;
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
    Bytes b = MakeReport(0x01010001, 0);
    b[14] = 0xC0, b[15] = 0xA8, b[16] = 0x00, b[17] = 0x0A;
    // A 31-character user name fills its field exactly; a 32-character password
    // has no NUL and is cut at its field's end.
    for (int i = 0; i < 31; ++i)
        b[20 + i] = 'a' + (i % 26);
    b[51] = 0;
    for (int i = 0; i < 32; ++i)
        b[52 + i] = 'Z';
    b[84] = 'X'; // the field after the password is not part of it
    CReportReader reader;
    std::vector<EventReport> seen;
    reader.Feed(b.data(), b.size(), [&](const EventReport& r) { seen.push_back(r); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header.AddressText(), "192.168.0.10");
    EXPECT_EQ(seen[0].header.PortText(), "8080");
    EXPECT_EQ(seen[0].header.UserName().size(), 31u);
    EXPECT_EQ(seen[0].header.Password(), std::string(32, 'Z'));
}

TEST(ReportReader, MagicOnlyHeaderIsAccepted) {
    Bytes b(kHeaderSize, 0);
    b[0] = 'Q', b[1] = 'A', b[2] = 'R', b[3] = 'N';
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

class ReportStreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReportStreamTable, Frames) {
    CReportReader reader;
    std::vector<std::uint8_t> tags;
    reader.Feed(GetParam().stream.data(), GetParam().stream.size(),
                [&](const EventReport& r) { tags.push_back(r.header.DvrAddress()[3]); });
    EXPECT_EQ(tags, GetParam().expectedTags);
}

Bytes Header(std::uint8_t tag, std::uint32_t recordLength, const char* magic = "QARN") {
    Bytes b = MakeReport(0, tag, recordLength, magic);
    b.resize(kHeaderSize);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReportStreamTable,
    ::testing::Values(
        StreamCase{"LowerCaseMagicDropped", Concat({Header(1, 0, "qarn"), MakeReport(0, 2)}), {2}},
        StreamCase{
            "WrongLastMagicByteDropped", Concat({Header(1, 0, "QARX"), MakeReport(0, 2)}), {2}},
        StreamCase{"BadMagicReportLosesItsRecordToo",
                   // The bad header's record is read as the next header's start.
                   Concat({MakeReport(0, 1, 24, "QARX"), MakeReport(0, 2)}),
                   {}},
        StreamCase{"RecordLengthZeroGivesRowAndNextHeaderFollows",
                   Concat({Header(1, 0), MakeReport(0, 2)}),
                   {1, 2}},
        StreamCase{"RecordLengthLittleEndianSkipsRecord",
                   // 18 00 00 00: the record is not read; its 24 bytes plus 76
                   // of the next report form a header without magic.
                   Concat({MakeReport(0, 1, 0x18000000), MakeReport(0, 2), MakeReport(0, 3)}),
                   {1}},
        StreamCase{"HugeRecordLengthDoesNotSwallowTheStream",
                   Concat({Header(1, 0xFFFFFFFF), MakeReport(0, 2)}),
                   {1, 2}},
        StreamCase{"GarbageOfOneHundredBytesThenReports",
                   Concat({Bytes(100, 0xAB), MakeReport(0, 1), MakeReport(0, 2)}),
                   {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportReader, OtherRecordLengthLeavesRecordZero) {
    Bytes b = Concat({Header(1, 0), MakeReport(0x01010001, 2)});
    CReportReader reader;
    std::vector<std::uint32_t> codes;
    reader.Feed(b.data(), b.size(),
                [&](const EventReport& r) { codes.push_back(r.record.Code()); });
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 0x01010001}));
}

TEST(ReportReader, FlushHandsOverPartialReportWithMissingBytesZero) {
    struct FlushCase {
        const char* name;
        std::size_t received;
        bool handed;
    };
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
        EXPECT_EQ(r.record.Code(), c.received >= 104 ? 0x01010001u : 0u) << c.name;
    }
}

TEST(ReportReader, AfterFlushReadingStartsAfresh) {
    const Bytes full = MakeReport(0x01010001, 7);
    CReportReader reader;
    std::vector<std::uint8_t> tags;
    auto sink = [&](const EventReport& r) { tags.push_back(r.header.DvrAddress()[3]); };
    reader.Feed(full.data(), 60, sink);
    reader.Flush(sink);
    const Bytes next = MakeReport(0, 8);
    reader.Feed(next.data(), next.size(), sink);
    EXPECT_EQ(tags, (std::vector<std::uint8_t>{7, 8}));
}

} // namespace
