// Writes the seed inputs of report_stream_fuzz into the folder given (tests/fuzz/corpus):
//   fuzz_seeds tests/fuzz/corpus
//
// Each seed is a mode byte (bits 0..1 the largest read: 1, 8, 130 or 4096 bytes; bit 6 the
// input shapes valid reports and junk; bit 7 partial reports are sometimes ended between
// reads), two bytes that seed the cut positions, then the stream.
#include "tools/dvrsim/ReportBuilder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults describe a report with the right magic and record_length, so a seed names only the
// fields it bends. Designated initializers must follow the declaration order, so a field moved
// here can break the calls in Seeds().
struct SeedReport {
    std::uint32_t code;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint32_t recordLength = kRecordLengthRead;
    std::array<char, 4> magic{'Q', 'A', 'R', 'N'};
    std::string userName = "admin";
    std::string password = "1234";
    bool withRecord = true;
};

// Fills in a fixed address and time, so the same SeedReport gives the same bytes on every run.
Bytes Report(const SeedReport& seed) {
    ReportFields fields;
    fields.magic = seed.magic;
    fields.recordLength = seed.recordLength;
    fields.dvrAddress = {192, 168, 0, 10};
    fields.userName = seed.userName;
    fields.password = seed.password;
    fields.code = seed.code;
    fields.time = 0x5F5E1000;
    fields.timeOrder = TimeOrder::Network;
    fields.param1 = seed.param1;
    fields.param2 = seed.param2;
    const ReportBytes bytes = BuildReport(fields);
    // Without the record only the first kHeaderSize bytes stay, which suits a header whose
    // record_length announces no record.
    return Bytes(bytes.begin(), seed.withRecord ? bytes.end() : bytes.begin() + kHeaderSize);
}

// Works on its own copy. A size beyond the current length would pad with zero bytes instead of
// cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Bytes that never form a header: no 'Q', so no magic can start among them.
Bytes Junk(std::size_t size, unsigned start = 0x20) {
    Bytes junk(size);
    for (std::size_t i = 0; i < size; ++i) {
        // 37 is odd, so the values run through all 256 bytes before repeating. 'Q' (81) does turn
        // up: from 0x20 at i = 29, since 32 + 37 * 29 = 1105 and 1105 % 256 = 81.
        junk[i] = static_cast<std::uint8_t>((start + 37 * i) % 256);
        if (junk[i] == 'Q')
            junk[i] = 'q';
    }
    return junk;
}

Bytes Seed(std::uint8_t mode, std::uint16_t cutSeed, std::initializer_list<Bytes> parts) {
    // The cut seed goes high byte first, as the fuzz target reads it back: 3 becomes 0x00, 0x03.
    Bytes seed{mode, static_cast<std::uint8_t>(cutSeed >> 8), static_cast<std::uint8_t>(cutSeed)};
    for (const Bytes& part : parts)
        seed.insert(seed.end(), part.begin(), part.end());
    return seed;
}

// Pairs each file name with its contents; main writes them out one by one, so names must stay
// distinct or a later seed replaces an earlier one.
std::vector<std::pair<std::string, Bytes>> Seeds() {
    Bytes everyCategory;
    for (std::uint32_t code : {0x01010001u, 0x01010020u, 0x02020001u, 0x03030005u, 0x04040003u,
                               0x05050001u, 0x61050001u, 0x00060001u}) {
        // Whole reports stand back to back, so the reader must find each boundary without any gap
        // to help it.
        const Bytes report = Report({.code = code, .param1 = 7, .param2 = 9});
        everyCategory.insert(everyCategory.end(), report.begin(), report.end());
    }
    // Two passes over all byte values give 512 bytes of shape, not stream: the target takes report
    // fields from them. The first byte, 0, asks for no junk blocks ahead of the first report.
    Bytes structured;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            structured.push_back(static_cast<std::uint8_t>(b));

    // Among the cases, 0x18000000 is 24 with its bytes reversed. In partial_ends one cut falls
    // inside the 100-byte header (60) and one two bytes into the record (102), with a whole report
    // between them.
    return {
        {"one_report", Seed(0x03, 1, {Report({.code = 0x01010001})})},
        {"byte_by_byte",
         Seed(0x00, 2, {Report({.code = 0x07030002, .param1 = 2}), Report({.code = 0x02040003})})},
        {"every_category", Seed(0x02, 3, {everyCategory})},
        {"junk_between", Seed(0x01, 4,
                              {Junk(100), Report({.code = 0x01010002}), Junk(300, 0x41),
                               Report({.code = 0x04040004})})},
        {"wrong_magic_and_lengths",
         Seed(0x02, 5,
              {Report({.code = 0x01010001, .magic = {'q', 'a', 'r', 'n'}}),
               Report({.code = 0x01010001, .recordLength = 0x18000000}),
               Report({.code = 0x01010001, .recordLength = 0, .withRecord = false}),
               Report({.code = 0x01010001, .recordLength = 0xFFFFFFFF})})},
        {"partial_ends", Seed(0x81, 6,
                              {Cut(Report({.code = 0x01010001}), 60), Report({.code = 0x03030001}),
                               Cut(Report({.code = 0x01010001}), 102)})},
        {"full_text_fields", Seed(0x03, 7,
                                  {Report({.code = 0x05050001,
                                           .userName = std::string(32, 'u'),
                                           .password = std::string(32, 'p')})})},
        {"structured", Seed(0x41, 8, {structured})},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& [name, bytes] : Seeds()) {
        // Truncating lets a rerun replace old seeds; files under other names in the folder stay.
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
