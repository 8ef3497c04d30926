// The stream reader finds its reports again after bytes that belong to none.
#include "intake/ReportReader.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Report i of a run: its address and code tell it from every other one.
ReportBytes NumberedReport(int i, std::uint32_t recordLength = kRecordLengthRead) {
    ReportFields f;
    f.dvrAddress = {10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    f.code = 0x07030000u + static_cast<std::uint32_t>(i);
    f.recordLength = recordLength;
    return BuildReport(f);
}

Bytes Reports(int count) {
    Bytes all;
    for (int i = 0; i < count; ++i) {
        const ReportBytes r = NumberedReport(i);
        all.insert(all.end(), r.begin(), r.end());
    }
    return all;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Wire(const EventReport& r) {
    Bytes b(r.header.bytes.begin(), r.header.bytes.end());
    b.insert(b.end(), r.record.bytes.begin(), r.record.bytes.end());
    return b;
}

struct Received {
    std::vector<Bytes> reports;
    std::vector<bool> truncated;
};

// Feeds bytes cut at the given positions, then ends the stream as a closed connection does.
Received FeedCut(CReportReader& reader, const Bytes& bytes, std::vector<std::size_t> cuts,
                 bool flushAtEnd = true) {
    Received got;
    auto sink = [&](const EventReport& r, bool truncated) {
        got.reports.push_back(Wire(r));
        got.truncated.push_back(truncated);
    };
    std::size_t pos = 0;
    cuts.push_back(bytes.size());
    for (const std::size_t cut : cuts) {
        reader.Feed(bytes.data() + pos, cut - pos, sink);
        pos = cut;
    }
    if (flushAtEnd)
        reader.Flush(sink);
    return got;
}

void ExpectNumberedReports(const Received& got, int count, const std::string& what) {
    ASSERT_EQ(got.reports.size(), static_cast<std::size_t>(count)) << what;
    for (int i = 0; i < count; ++i) {
        const ReportBytes want = NumberedReport(i);
        ASSERT_EQ(got.reports[i], Bytes(want.begin(), want.end())) << what << ", report " << i;
        ASSERT_FALSE(got.truncated[i]) << what << ", report " << i;
    }
}

struct LeadCase {
    const char* name;
    Bytes lead;                    // bytes in front of the reports
    std::vector<std::size_t> cuts; // read boundaries in the whole stream
};

void PrintTo(const LeadCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayBytesInFront : public ::testing::TestWithParam<LeadCase> {};

TEST_P(StrayBytesInFront, AllHundredReportsComeOutAndOnlyTheStrayBytesAreDropped) {
    const LeadCase& c = GetParam();
    const Bytes stream = Concat({c.lead, Reports(100)});
    CReportReader reader;
    const Received got = FeedCut(reader, stream, c.cuts);
    ExpectNumberedReports(got, 100, c.name);
    EXPECT_EQ(reader.DroppedBytes(), c.lead.size());
    EXPECT_FALSE(reader.HasPartial());
}

INSTANTIATE_TEST_SUITE_P(
    Leads, StrayBytesInFront,
    ::testing::Values(LeadCase{"OneStrayByte", {0x00}, {}},
                      LeadCase{"TextLineOfEighteenBytes", Text("DVR 12 ONLINE OK\r\n"), {}},
                      LeadCase{"TextLineFedOnItsOwn", Text("DVR 12 ONLINE OK\r\n"), {18}},
                      LeadCase{"BrokenMagicQAR", Text("QAR"), {}},
                      LeadCase{"BrokenMagicKeptAtTheEndOfARead", Text("QAR"), {3}},
                      LeadCase{"BrokenMagicThenFirstMagicSplit", Text("QAR"), {5}},
                      LeadCase{"MagicSplitAcrossTwoReadsAfterAStrayByte", {0xFF}, {3}},
                      LeadCase{"MagicSplitAfterEachLetter", {0xFF}, {2, 3, 4}},
                      LeadCase{"RepeatedFirstLetters", Text("QQAQAQQA"), {}},
                      LeadCase{"TailOfAReportWithoutItsMagic",
                               [] {
                                   const ReportBytes r = NumberedReport(999);
                                   return Bytes(r.begin() + 40, r.end());
                               }(),
                               {}},
                      LeadCase{"LongJunkCutAnywhere", Bytes(5000, 'Q'), {1, 4097, 4999}}),
    [](const auto& info) { return std::string(info.param.name); });

// With junk between them, three reports come out whole wherever a single read boundary falls,
// and when every byte is a read of its own.
TEST(ReportResync, ReportsBetweenJunkSurviveEveryReadBoundary) {
    const Bytes junk = Text("xQA");
    Bytes stream;
    for (int i = 0; i < 3; ++i) {
        const ReportBytes r = NumberedReport(i);
        stream.insert(stream.end(), junk.begin(), junk.end());
        stream.insert(stream.end(), r.begin(), r.end());
    }
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        CReportReader reader;
        ExpectNumberedReports(FeedCut(reader, stream, {cut}), 3, "cut at " + std::to_string(cut));
        ASSERT_EQ(reader.DroppedBytes(), 3 * junk.size()) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i)
        everyByte.push_back(i);
    CReportReader reader;
    ExpectNumberedReports(FeedCut(reader, stream, everyByte), 3, "byte by byte");
}

TEST(ReportResync, OtherRecordLengthSearchesOnRightAfterTheHeader) {
    // 18 00 00 00 is not 24: the record of report 0 is not read; its 24 bytes are dropped and
    // the search finds report 1 behind them.
    const ReportBytes first = NumberedReport(0, 0x18000000);
    const Bytes stream = Concat({Bytes(first.begin(), first.end()), Reports(3)});
    CReportReader reader;
    const Received got = FeedCut(reader, stream, {});
    ASSERT_EQ(got.reports.size(), 4u);
    EXPECT_EQ(Bytes(got.reports[0].begin() + kHeaderSize, got.reports[0].end()),
              Bytes(kRecordSize, 0));
    EXPECT_EQ(reader.DroppedBytes(), kRecordSize);
}

// Flush completes a held report with zero bytes, by the same rules as one that came whole: in
// step any one with a magic counts; out of step only one that carries record_length 24. A part
// of a magic is dropped and counted. Junk alone is no partial report, so it arms no timeout.
TEST(ReportResync, FlushCompletesHeldReportsAndCountsWhatItDrops) {
    struct FlushCase {
        const char* name;
        Bytes stream;
        bool partialBeforeFlush;
        std::vector<bool> truncated; // of the reports Flush hands over
        std::uint64_t dropped;
    };
    const ReportBytes r = NumberedReport(5);
    const Bytes whole(r.begin(), r.end());
    ReportFields endsInQ;
    endsInQ.param4 = 0x00000051; // its last byte may begin a magic
    const ReportBytes q = BuildReport(endsInQ);
    const FlushCase cases[] = {
        {"JunkOnly", Text("hello\r\n"), false, {}, 7},
        {"JunkThenFirstLettersOfAMagic", Text("hello QA"), true, {}, 8},
        // Out of step, with its record_length still to come: completed with zero bytes it
        // does not carry 24.
        {"JunkThenMagic", Text("hello QARN"), true, {}, 10},
        {"JunkThenHalfAReport",
         Concat({Text("hello "), Bytes(whole.begin(), whole.begin() + 62)}),
         true,
         {true},
         6},
        {"HalfAReport", Bytes(whole.begin(), whole.begin() + 62), true, {true}, 0},
        {"MagicAlone", Text("QARN"), true, {true}, 0},
        {"WholeReport", whole, false, {}, 0},
        // Held until the next byte tells whether a magic begins there; Flush hands it over whole.
        {"WholeReportEndingInQ", Bytes(q.begin(), q.end()), true, {false}, 0},
    };
    for (const FlushCase& c : cases) {
        CReportReader reader;
        const Received got = FeedCut(reader, c.stream, {}, false);
        EXPECT_EQ(reader.HasPartial(), c.partialBeforeFlush) << c.name;
        std::vector<bool> truncated;
        reader.Flush([&](const EventReport&, bool t) { truncated.push_back(t); });
        EXPECT_FALSE(reader.HasPartial()) << c.name;
        EXPECT_EQ(truncated, c.truncated) << c.name;
        EXPECT_EQ(reader.DroppedBytes(), c.dropped) << c.name;
        EXPECT_EQ(got.truncated, std::vector<bool>(got.reports.size(), false)) << c.name;
    }
}

// The first size bytes of r as a report completed with zero bytes.
Bytes Completed(const ReportBytes& r, std::size_t size) {
    Bytes b(r.begin(), r.begin() + size);
    b.resize(kReportSize, 0);
    return b;
}

Bytes Part(const ReportBytes& r, std::size_t size) {
    return Bytes(r.begin(), r.begin() + size);
}

struct TornCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> reports; // as handed over, the missing bytes zero
    std::vector<bool> truncated;
    std::uint64_t dropped;
};

void PrintTo(const TornCase& c, std::ostream* os) {
    *os << c.name;
}

class TornReports : public ::testing::TestWithParam<TornCase> {};

// A report torn off by the magic of the next one: in step it keeps its row, truncated; out of
// step it is dropped; either way the next report begins at that magic. The same wherever a
// read boundary falls, and when every byte is a read of its own.
TEST_P(TornReports, EndWhereTheNextMagicBegins) {
    const TornCase& c = GetParam();
    auto check = [&](const Received& got, std::uint64_t dropped, const std::string& how) {
        ASSERT_EQ(got.reports, c.reports) << how;
        ASSERT_EQ(got.truncated, c.truncated) << how;
        ASSERT_EQ(dropped, c.dropped) << how;
    };
    for (std::size_t cut = 0; cut < c.stream.size(); ++cut) {
        CReportReader reader;
        const Received got = FeedCut(reader, c.stream, {cut});
        check(got, reader.DroppedBytes(), "cut at " + std::to_string(cut));
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < c.stream.size(); ++i)
        everyByte.push_back(i);
    CReportReader reader;
    const Received got = FeedCut(reader, c.stream, everyByte);
    check(got, reader.DroppedBytes(), "byte by byte");
}

const ReportBytes kFirst = NumberedReport(1);
const ReportBytes kSecond = NumberedReport(2);
const Bytes kWholeSecond(kSecond.begin(), kSecond.end());
const Bytes kJunk = Text("DVR 12 ONLINE\r\n");

// Junk that holds a magic followed by the given record_length and filler up to size bytes.
Bytes JunkWithMagic(std::uint32_t recordLength, std::size_t size) {
    Bytes b = Concat({Text("xx"),
                      Text("QARN"),
                      Bytes(4, 0x11),
                      {std::uint8_t(recordLength >> 24), std::uint8_t(recordLength >> 16),
                       std::uint8_t(recordLength >> 8), std::uint8_t(recordLength)}});
    b.resize(size, 'x');
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, TornReports,
    ::testing::Values(
        TornCase{"BrokenSixtyByteReportThenValid",
                 Concat({Part(kFirst, 60), kWholeSecond}),
                 {Completed(kFirst, 60), kWholeSecond},
                 {true, false},
                 0},
        TornCase{"HeaderWithoutItsRecordThenValid",
                 Concat({Part(kFirst, kHeaderSize), kWholeSecond}),
                 {Completed(kFirst, kHeaderSize), kWholeSecond},
                 {true, false},
                 0},
        TornCase{"MagicAloneThenValid",
                 Concat({Part(kFirst, 4), kWholeSecond}),
                 {Completed(kFirst, 4), kWholeSecond},
                 {true, false},
                 0},
        // The next magic begins in the torn report's last bytes and ends after them.
        TornCase{"ShortByTwoBytesThenValid",
                 Concat({Part(kFirst, kReportSize - 2), kWholeSecond}),
                 {Completed(kFirst, kReportSize - 2), kWholeSecond},
                 {true, false},
                 0},
        TornCase{"TornAfterJunkIsDropped",
                 Concat({kJunk, Part(kFirst, 60), kWholeSecond}),
                 {kWholeSecond},
                 {false},
                 kJunk.size() + 60},
        TornCase{"HeaderWithoutRecordAfterJunkIsDropped",
                 Concat({kJunk, Part(kFirst, kHeaderSize), kWholeSecond}),
                 {kWholeSecond},
                 {false},
                 kJunk.size() + kHeaderSize},
        // Found by searching, a magic counts only with record_length 24.
        TornCase{"MagicInJunkWithOtherRecordLength",
                 Concat({kWholeSecond, JunkWithMagic(0, 200), kWholeSecond}),
                 {kWholeSecond, kWholeSecond},
                 {false, false},
                 200},
        TornCase{"MagicInJunkWithRecordLength24CutByTheNextReport",
                 Concat({kWholeSecond, JunkWithMagic(24, 90), kWholeSecond}),
                 {kWholeSecond, kWholeSecond},
                 {false, false},
                 90},
        // In step, a magic begins a report whatever its record_length.
        TornCase{"HeaderOfRecordLengthZeroRightAfterAReport",
                 [] {
                     const ReportBytes zero = NumberedReport(3, 0);
                     return Concat({kWholeSecond, Part(zero, kHeaderSize), kWholeSecond});
                 }(),
                 {kWholeSecond, Completed(NumberedReport(3, 0), kHeaderSize), kWholeSecond},
                 {false, false, false},
                 0},
        // A whole report whose last bytes could begin a magic, followed by the next report.
        TornCase{"ReportEndingInQARThenValid",
                 [] {
                     ReportFields f;
                     f.param4 = 0x00514152; // "QAR"
                     const ReportBytes r = BuildReport(f);
                     return Concat({Bytes(r.begin(), r.end()), kWholeSecond});
                 }(),
                 {[] {
                      ReportFields f;
                      f.param4 = 0x00514152;
                      const ReportBytes r = BuildReport(f);
                      return Bytes(r.begin(), r.end());
                  }(),
                  kWholeSecond},
                 {false, false},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The framing rules written out plainly over a whole segment (the bytes up to a Flush): in step
// (at the start and right after a report) a report begins at a magic whatever its
// record_length; a byte in no report puts the framing out of step, where only a magic that
// carries record_length 24 begins one, and one that does not costs its first byte. A magic that
// begins inside a report's span cuts it short there: kept, truncated, in step; dropped out of
// step. A report cut off by the segment's end is completed with zero bytes. inStep carries over
// to the next segment.
std::vector<std::pair<Bytes, bool>> ReferenceFrame(const Bytes& s, std::size_t begin,
                                                   std::size_t end, bool& inStep,
                                                   std::uint64_t& dropped) {
    auto magicAt = [&](std::size_t at) {
        return end - at >= 4 && std::memcmp(&s[at], "QARN", 4) == 0;
    };
    std::vector<std::pair<Bytes, bool>> out;
    std::size_t pos = begin;
    while (pos < end) {
        if (!magicAt(pos)) {
            ++dropped;
            ++pos;
            inStep = false;
            continue;
        }
        const bool carries24 = end - pos >= 12 && ReadBigEndian32(&s[pos + 8]) == kRecordLengthRead;
        const std::size_t span = carries24 ? kReportSize : kHeaderSize;
        std::size_t stop = pos + 1;
        while (stop < end && stop < pos + span && !magicAt(stop))
            ++stop;
        const bool cut = stop < end && stop < pos + span;
        if (!inStep && !carries24) {
            ++dropped;
            ++pos;
            continue;
        }
        if (!inStep && cut) {
            dropped += stop - pos;
            pos = stop;
            continue;
        }
        Bytes report(kReportSize, 0);
        std::memcpy(report.data(), &s[pos], stop - pos);
        out.emplace_back(report, stop - pos < span);
        pos = stop;
        inStep = true;
    }
    return out;
}

// Random streams of reports, magics, pieces of reports and junk, read in random pieces with
// partial reports sometimes ended between reads, give exactly the reference's reports and
// truncated flags.
TEST(ReportResync, RandomStreamsMatchThePlainFraming) {
    std::mt19937 random(7031);
    const Bytes pieces[] = {Text("QARN"), Text("QAR"),  Text("Q"),
                            Text("QA"),   Text("\r\n"), Bytes(1, 0)};
    for (int round = 0; round < 400; ++round) {
        Bytes stream;
        const int parts = 1 + static_cast<int>(random() % 12);
        for (int p = 0; p < parts; ++p) {
            const ReportBytes r =
                NumberedReport(p, random() % 4 == 0 ? random() % 40 : kRecordLengthRead);
            switch (random() % 4) {
            case 0:
                stream.insert(stream.end(), r.begin(), r.end());
                break;
            case 1: // a report cut short, as a DVR that reconnects leaves one
                stream.insert(stream.end(), r.begin(), r.begin() + random() % kReportSize);
                break;
            case 2: {
                const Bytes& piece = pieces[random() % std::size(pieces)];
                stream.insert(stream.end(), piece.begin(), piece.end());
                break;
            }
            default:
                for (int n = static_cast<int>(random() % 150); n > 0; --n)
                    stream.push_back(static_cast<std::uint8_t>("QARNx"[random() % 5]));
            }
        }

        CReportReader reader;
        std::vector<std::pair<Bytes, bool>> got;
        std::vector<std::pair<Bytes, bool>> expected;
        std::uint64_t expectedDropped = 0;
        bool inStep = true;
        auto sink = [&](const EventReport& r, bool truncated) {
            got.emplace_back(Wire(r), truncated);
        };
        std::size_t pos = 0;
        std::size_t segment = 0;
        while (pos < stream.size()) {
            const std::size_t take = std::min<std::size_t>(1 + random() % 130, stream.size() - pos);
            reader.Feed(stream.data() + pos, take, sink);
            pos += take;
            if (random() % 6 == 0) {
                reader.Flush(sink);
                const auto part = ReferenceFrame(stream, segment, pos, inStep, expectedDropped);
                expected.insert(expected.end(), part.begin(), part.end());
                segment = pos;
            }
        }
        reader.Flush(sink);
        const auto part = ReferenceFrame(stream, segment, stream.size(), inStep, expectedDropped);
        expected.insert(expected.end(), part.begin(), part.end());

        ASSERT_EQ(got, expected) << "round " << round;
        ASSERT_EQ(reader.DroppedBytes(), expectedDropped) << "round " << round;
    }
}

} // namespace
