// libFuzzer target: arbitrary bytes through the report stream reader and the
// event decoders, split at arbitrary points.
//
// Input layout: byte 0 picks how the stream is cut into reads (bits 0..1: at
// most 1, 8, 130 or 4096 bytes a read), whether a partial report is sometimes
// ended between reads as the one-second timeout of a connection does (bit 7),
// and whether the rest of the input is the stream itself or shapes a stream of
// valid reports with junk blocks between them (bit 6); bytes 1..2 seed the
// cut positions; the rest is the stream or its shape.
//
// Checked for every input:
//  - the reports handed over, which of them are truncated and the count of
//    dropped bytes equal those of a plain framing of the whole byte string at
//    once (in step and out of step, reports cut short by a magic inside them),
//    however the stream was cut into reads;
//  - every report has the magic; its record is all zero unless record_length
//    is 24;
//  - decoding a report writes only columns 1..3 of its own row, only non-empty
//    printable ASCII texts, and nothing at all when the decoder reports false;
//  - in a stream of valid reports with junk blocks between them, every report
//    comes through unchanged.
// The sanitizers catch reads outside a buffer; libFuzzer's -timeout and
// -malloc_limit_mb catch hangs and unbounded allocation.
#include "decode/EventDecoders.h"
#include "intake/ReportReader.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

bool SameReport(const EventReport& a, const EventReport& b) {
    return a.header.bytes == b.header.bytes && a.record.bytes == b.record.bytes;
}

struct Framed {
    std::vector<EventReport> reports;
    std::vector<bool> truncated;
    std::uint64_t droppedBytes = 0;
};

// The framing rules written out once more, straight over a whole segment (the
// bytes between two ends of what the reader holds). In step (at the start and
// right after a report) a report begins at a magic whatever its record_length;
// a byte in no report is dropped and puts the framing out of step, where only a
// magic that carries record_length 24 begins one, and one that does not costs
// its first byte. The report is its 100-byte header and, for record_length 24,
// the record; a magic that begins inside it cuts it short there (kept,
// truncated, in step; dropped out of step). A report cut off by the segment's
// end is completed with zero bytes and kept, truncated, by the same rules; a
// magic left incomplete there is dropped. inStep carries over to the next
// segment.
void ReferenceFrame(const std::uint8_t* data, std::size_t size, bool& inStep, Framed& out) {
    auto magicAt = [&](std::size_t at) {
        return size - at >= 4 && std::memcmp(data + at, "QARN", 4) == 0;
    };
    std::size_t pos = 0;
    while (pos < size) {
        if (!magicAt(pos)) {
            ++out.droppedBytes;
            ++pos;
            inStep = false;
            continue;
        }
        const bool carries24 =
            size - pos >= 12 && ReadBigEndian32(data + pos + 8) == kRecordLengthRead;
        const std::size_t span = carries24 ? kReportSize : kHeaderSize;
        std::size_t stop = pos + 1;
        while (stop < size && stop < pos + span && !magicAt(stop))
            ++stop;
        const bool cut = stop < size && stop < pos + span;
        if (!inStep && (!carries24 || cut)) {
            const std::size_t skip = carries24 ? stop - pos : 1;
            out.droppedBytes += skip;
            pos += skip;
            continue;
        }
        EventReport r{};
        const std::size_t length = stop - pos;
        std::memcpy(r.header.bytes.data(), data + pos, length < kHeaderSize ? length : kHeaderSize);
        if (length > kHeaderSize)
            std::memcpy(r.record.bytes.data(), data + pos + kHeaderSize, length - kHeaderSize);
        out.reports.push_back(r);
        out.truncated.push_back(length < span);
        pos = stop;
        inStep = true;
    }
}

// Small deterministic generator for the cut positions (xorshift32).
struct Cuts {
    std::uint32_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Records what a decoder writes and checks each write as it comes.
class RecordingSink : public IEventCellSink {
public:
    explicit RecordingSink(int row) : m_nRow(row) {}
    void SetItemText(int row, int column, std::string_view text) override {
        Check(row == m_nRow, "decoder wrote another row");
        Check(column >= 1 && column <= 3, "decoder wrote outside columns 1..3");
        Check(!text.empty(), "decoder wrote an empty text");
        for (char c : text)
            Check(c >= 0x20 && c < 0x7F, "decoder text is not printable ASCII");
        ++m_nWrites;
    }
    int Writes() const { return m_nWrites; }

private:
    int m_nRow;
    int m_nWrites = 0;
};

void CheckDecoding(const EVENT_RECORD& record, int row) {
    RecordingSink sink(row);
    const bool decoded = DecodeEvent(record, sink, row);
    const int category = record.Category();
    if (category < 1 || category > 5)
        Check(!decoded && sink.Writes() == 0, "unknown category decoded");
    if (!decoded)
        Check(sink.Writes() == 0, "decoder wrote and then reported false");
    else
        Check(sink.Writes() >= 1, "decoder reported true without a time text");
    Check(FormatEventTime(record.TimeNetworkOrder()).size() == 19, "time text length");
}

void CheckReport(const EventReport& r) {
    Check(r.header.HasMagic(), "report without the magic");
    if (r.header.RecordLength() != kRecordLengthRead)
        for (std::uint8_t b : r.record.bytes)
            Check(b == 0, "record read although record_length is not 24");
    Check(r.header.UserName().size() <= REPORT_HEADER::kTextFieldSize, "user name too long");
    Check(r.header.Password().size() <= REPORT_HEADER::kTextFieldSize, "password too long");
    Check(r.header.UserName().find('\0') == std::string::npos, "NUL in user name");
    Check(r.header.AddressText().size() <= 15, "address text too long");
}

// Builds a stream of valid reports with 100-byte blocks of junk between them,
// every field but the magic and record_length taken from the input. Neither
// the junk nor a report past its magic holds a 'Q', so no report can start in
// the junk or cut one short: each block is dropped whole and every report must
// come through.
std::vector<std::uint8_t> ValidReportsWithJunk(const std::uint8_t* in, std::size_t size,
                                               std::vector<EventReport>& sent) {
    std::vector<std::uint8_t> stream;
    std::size_t pos = 0;
    auto next = [&]() -> std::uint8_t { return pos < size ? in[pos++] : 0; };
    // Words are taken most significant byte first, so the bytes land in input order.
    auto next16 = [&]() -> std::uint16_t {
        const std::uint16_t high = next();
        return static_cast<std::uint16_t>(high << 8 | next());
    };
    auto next32 = [&]() -> std::uint32_t {
        const std::uint32_t high = next16();
        return high << 16 | next16();
    };
    auto nextText = [&]() {
        std::string text(REPORT_HEADER::kTextFieldSize, '\0');
        for (char& c : text)
            c = static_cast<char>(next());
        return text;
    };
    while (pos < size) {
        const int junkBlocks = next() % 4;
        for (int b = 0; b < junkBlocks; ++b) {
            std::uint8_t block[kHeaderSize];
            for (std::uint8_t& x : block) {
                x = next();
                if (x == 'Q')
                    x = 'q';
            }
            stream.insert(stream.end(), block, block + kHeaderSize);
        }
        ReportFields fields;
        fields.opaque1 = next32();
        fields.opaque2 = next16();
        for (std::uint8_t& x : fields.dvrAddress)
            x = next();
        fields.dvrPort = next16();
        fields.userName = nextText();
        fields.password = nextText();
        fields.opaque3 = next32();
        fields.code = next32();
        fields.time = next32();
        fields.timeOrder = TimeOrder::Network;
        fields.param1 = next32();
        fields.param2 = next32();
        fields.param3 = next32();
        fields.param4 = next32();
        ReportBytes report = BuildReport(fields);
        for (std::size_t i = 4; i < report.size(); ++i)
            if (report[i] == 'Q')
                report[i] = 'q';
        stream.insert(stream.end(), report.begin(), report.end());
        sent.push_back(SplitReport(report));
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t mode = data[0];
    Cuts cuts{static_cast<std::uint32_t>(data[1] << 8 | data[2]) * 2654435761u | 1u};

    // Bit 6 of the mode: the rest of the input shapes valid reports and junk;
    // otherwise it is the stream itself.
    const bool structured = (mode & 0x40) != 0;
    std::vector<EventReport> sent;
    std::vector<std::uint8_t> built;
    if (structured)
        built = ValidReportsWithJunk(data + 3, size - 3, sent);
    const std::uint8_t* stream = structured ? built.data() : data + 3;
    const std::size_t streamSize = structured ? built.size() : size - 3;

    // The decoders also see the first bytes directly, magic or not.
    if (streamSize >= kRecordSize) {
        EVENT_RECORD direct;
        std::memcpy(direct.bytes.data(), stream, kRecordSize);
        CheckDecoding(direct, 0);
    }

    // Reads of 1 byte, up to 8, up to 130 or up to 4096 bytes; with the top
    // bit set, a partial report is sometimes ended between reads (never in a
    // stream of whole reports, where only a closed connection ends one).
    static constexpr std::size_t kMaxRead[4] = {1, 8, 130, 4096};
    const std::size_t maxRead = kMaxRead[mode & 3];
    const bool endPartials = (mode & 0x80) != 0 && !structured;

    CReportReader reader;
    Framed got;
    Framed expected;
    bool inStep = true;
    auto collect = [&got](const EventReport& r, bool truncated) {
        got.reports.push_back(r);
        got.truncated.push_back(truncated);
    };
    std::size_t segmentStart = 0;
    std::size_t pos = 0;
    while (pos < streamSize) {
        const std::size_t left = streamSize - pos;
        std::size_t take = 1 + cuts.Next() % maxRead;
        if (take > left)
            take = left;
        reader.Feed(stream + pos, take, collect);
        pos += take;
        if (endPartials && cuts.Next() % 8 == 0) {
            reader.Flush(collect);
            ReferenceFrame(stream + segmentStart, pos - segmentStart, inStep, expected);
            segmentStart = pos;
        }
    }
    // The connection closes: what is left is ended like a timed-out part.
    reader.Flush(collect);
    Check(!reader.HasPartial(), "partial report kept after the flush");
    ReferenceFrame(stream + segmentStart, streamSize - segmentStart, inStep, expected);

    Check(got.reports.size() == expected.reports.size(),
          "report count differs from the reference framing");
    Check(got.truncated == expected.truncated, "truncated flags differ from the reference framing");
    Check(reader.DroppedBytes() == expected.droppedBytes,
          "dropped byte count differs from the reference framing");
    for (std::size_t i = 0; i < got.reports.size(); ++i) {
        Check(SameReport(got.reports[i], expected.reports[i]),
              "report differs from the reference framing");
        CheckReport(got.reports[i]);
        CheckDecoding(got.reports[i].record, static_cast<int>(i));
    }
    if (structured) {
        Check(got.reports.size() == sent.size(), "a valid report between junk blocks was lost");
        for (std::size_t i = 0; i < got.reports.size(); ++i)
            Check(SameReport(got.reports[i], sent[i]),
                  "a valid report between junk blocks was changed");
        Check(reader.DroppedBytes() == streamSize - sent.size() * kReportSize,
              "bytes beyond the junk blocks were dropped");
    }
    return 0;
}
