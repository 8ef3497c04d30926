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
//  - the reports handed over equal those of a plain framing of the whole byte
//    string at once, however the stream was cut into reads;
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

// The framing rules written out once more, straight over a whole segment:
// 100 header bytes; without the magic they are dropped; with it the record
// follows only for record_length 24. A report left incomplete at the end of
// the segment is kept, its missing bytes zero, when its magic is whole.
void ReferenceFrame(const std::uint8_t* data, std::size_t size, std::vector<EventReport>& out) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t left = size - pos;
        EventReport r{};
        const std::size_t headerBytes = left < kHeaderSize ? left : kHeaderSize;
        if (headerBytes == 0)
            return;
        std::memcpy(r.header.bytes.data(), data + pos, headerBytes);
        if (headerBytes < kHeaderSize) {
            if (headerBytes >= 4 && r.header.HasMagic())
                out.push_back(r);
            return;
        }
        if (!r.header.HasMagic()) {
            pos += kHeaderSize;
            continue;
        }
        if (r.header.RecordLength() != kRecordLengthRead) {
            out.push_back(r);
            pos += kHeaderSize;
            continue;
        }
        const std::size_t recordBytes =
            left - kHeaderSize < kRecordSize ? left - kHeaderSize : kRecordSize;
        if (recordBytes > 0)
            std::memcpy(r.record.bytes.data(), data + pos + kHeaderSize, recordBytes);
        out.push_back(r);
        if (recordBytes < kRecordSize)
            return;
        pos += kReportSize;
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
    explicit RecordingSink(int row) : m_row(row) {}
    void SetItemText(int row, int column, std::string_view text) override {
        Check(row == m_row, "decoder wrote another row");
        Check(column >= 1 && column <= 3, "decoder wrote outside columns 1..3");
        Check(!text.empty(), "decoder wrote an empty text");
        for (char c : text)
            Check(c >= 0x20 && c < 0x7F, "decoder text is not printable ASCII");
        ++m_writes;
    }
    int Writes() const { return m_writes; }

private:
    int m_row;
    int m_writes = 0;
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

// Builds a stream of valid reports with whole 100-byte blocks of junk between
// them, every field but the magic and record_length taken from the input.
// Junk never begins with 'Q', so each block is dropped whole and every report
// must come through.
std::vector<std::uint8_t> ValidReportsWithJunk(const std::uint8_t* in, std::size_t size,
                                               std::vector<EventReport>& sent) {
    std::vector<std::uint8_t> stream;
    std::size_t pos = 0;
    auto next = [&]() -> std::uint8_t { return pos < size ? in[pos++] : 0; };
    while (pos < size) {
        const int junkBlocks = next() % 4;
        for (int b = 0; b < junkBlocks; ++b) {
            std::uint8_t block[kHeaderSize];
            for (std::uint8_t& x : block)
                x = next();
            if (block[0] == 'Q')
                block[0] = 'q';
            stream.insert(stream.end(), block, block + kHeaderSize);
        }
        EventReport r{};
        for (std::uint8_t& x : r.header.bytes)
            x = next();
        for (std::uint8_t& x : r.record.bytes)
            x = next();
        std::memcpy(r.header.bytes.data(), "QARN", 4);
        r.header.bytes[8] = r.header.bytes[9] = r.header.bytes[10] = 0;
        r.header.bytes[11] = kRecordLengthRead;
        stream.insert(stream.end(), r.header.bytes.begin(), r.header.bytes.end());
        stream.insert(stream.end(), r.record.bytes.begin(), r.record.bytes.end());
        sent.push_back(r);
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
    std::vector<EventReport> got;
    std::vector<EventReport> expected;
    auto collect = [&got](const EventReport& r) { got.push_back(r); };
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
            ReferenceFrame(stream + segmentStart, pos - segmentStart, expected);
            segmentStart = pos;
        }
    }
    // The connection closes: what is left is ended like a timed-out part.
    reader.Flush(collect);
    Check(!reader.HasPartial(), "partial report kept after the flush");
    ReferenceFrame(stream + segmentStart, streamSize - segmentStart, expected);

    Check(got.size() == expected.size(), "report count differs from the reference framing");
    for (std::size_t i = 0; i < got.size(); ++i) {
        Check(SameReport(got[i], expected[i]), "report differs from the reference framing");
        CheckReport(got[i]);
        CheckDecoding(got[i].record, static_cast<int>(i));
    }
    if (structured) {
        Check(got.size() == sent.size(), "a valid report between junk blocks was lost");
        for (std::size_t i = 0; i < got.size(); ++i)
            Check(SameReport(got[i], sent[i]), "a valid report between junk blocks was changed");
    }
    return 0;
}
