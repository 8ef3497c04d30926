// Reports per second through the stream reader and the decoders.
#include "app/IniFile.h"
#include "base/StringPool.h"
#include "decode/EventCellSink.h"
#include "decode/EventDecoders.h"
#include "intake/ReportReader.h"
#include "tools/dvrsim/ReportBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class CountingSink : public IEventCellSink {
public:
    void SetItemText(int, int, std::string_view text) override { m_nBytes += text.size(); }
    std::size_t m_nBytes = 0;
};

// A stream of reports of every category, as DVRs send them.
std::vector<std::uint8_t> MakeStream(std::size_t reports) {
    const std::uint32_t codes[] = {0x01010001, 0x05020001, 0x07030002, 0x0e040007, 0x08050001};
    std::vector<std::uint8_t> stream;
    stream.reserve(reports * kReportSize);
    for (std::size_t i = 0; i < reports; ++i) {
        ReportFields f;
        f.code = codes[i % 5];
        f.time = 1700000000 + static_cast<std::uint32_t>(i);
        f.param1 = static_cast<std::uint32_t>(i % 16);
        const ReportBytes bytes = BuildReport(f);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

void ReadStream(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const auto stream = MakeStream(4096);
    std::size_t reports = 0;
    for (auto _ : state) {
        CReportReader reader;
        for (std::size_t pos = 0; pos < stream.size(); pos += piece)
            reader.Feed(stream.data() + pos, std::min(piece, stream.size() - pos),
                        [&](const EventReport& r) {
                            benchmark::DoNotOptimize(r.record.bytes[0]);
                            ++reports;
                        });
    }
    state.counters["reports/s"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadStream)->Arg(65536)->Arg(124)->Arg(7)->ArgName("piece");

void ReadAndDecode(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const auto stream = MakeStream(4096);
    std::size_t reports = 0;
    CountingSink sink;
    for (auto _ : state) {
        CReportReader reader;
        for (std::size_t pos = 0; pos < stream.size(); pos += piece)
            reader.Feed(stream.data() + pos, std::min(piece, stream.size() - pos),
                        [&](const EventReport& r) {
                            DecodeEvent(r.record, sink, static_cast<int>(reports));
                            ++reports;
                        });
    }
    benchmark::DoNotOptimize(sink.m_nBytes);
    state.counters["reports/s"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadAndDecode)->Arg(65536)->Arg(7)->ArgName("piece");

// Reading a setting that has not changed since the last read.
void ReadUnchangedSetting(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "kalvaro-bench-setup.ini";
    std::ofstream(path) << "[App Setup]\nport=8000\nprogram_path=/usr/bin/cms\ntimeout=30\n"
                           "autorun=0\noncerun=0\n";
    CIniFile ini;
    ini.SetPath(path.string());
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadValue("App Setup", "autorun"));
    std::filesystem::remove(path);
}
BENCHMARK(ReadUnchangedSetting);

// A settings file of a million lines (11 MB), with the key asked for near its
// end.
std::filesystem::path WriteLargeSettingsFile() {
    const auto path = std::filesystem::temp_directory_path() / "kalvaro-bench-large-setup.ini";
    std::ofstream out(path, std::ios::binary);
    out << "[App Setup]\nport=8000\n";
    for (int i = 0; i < 1'000'000; ++i)
        out << "key" << i << "=1\n";
    out << "autorun=0\n";
    return path;
}

// A read of the unchanged large file must not cost a pass over its text.
void ReadUnchangedSettingLargeFile(benchmark::State& state) {
    const auto path = WriteLargeSettingsFile();
    CIniFile ini;
    ini.SetPath(path.string());
    // The first read parses the file; the loop measures the reads after it.
    benchmark::DoNotOptimize(ini.ReadValue("App Setup", "autorun"));
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadValue("App Setup", "autorun"));
    std::filesystem::remove(path);
}
BENCHMARK(ReadUnchangedSettingLargeFile);

// The first read of the large file, as after every change of it: the file
// read and parsed once.
void ReadSettingLargeFileFirstTime(benchmark::State& state) {
    const auto path = WriteLargeSettingsFile();
    CIniFile ini;
    for (auto _ : state) {
        ini.SetPath(path.string());
        benchmark::DoNotOptimize(ini.ReadValue("App Setup", "autorun"));
    }
    std::filesystem::remove(path);
}
BENCHMARK(ReadSettingLargeFileFirstTime)->Unit(benchmark::kMillisecond);

// A user name and password never seen before, with a million such pairs held already: the
// flood in which every report brings its own. Most lookups pass occupied buckets first.
void InternNewPair(benchmark::State& state) {
    CStringPool pool;
    char user[24];
    char password[24];
    unsigned n = 0;
    auto next = [&] {
        std::snprintf(user, sizeof user, "user%08u", n);
        std::snprintf(password, sizeof password, "pw%08u", n++);
    };
    for (int i = 0; i < 1'000'000; ++i) {
        next();
        pool.Intern(user, password);
    }
    for (auto _ : state) {
        next();
        benchmark::DoNotOptimize(pool.Intern(user, password));
    }
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(InternNewPair);

// The flood of one DVR: every report names the user name and password of the one before.
void InternSamePair(benchmark::State& state) {
    CStringPool pool;
    std::string user = "operator";
    std::string password = "secret-1234";
    for (auto _ : state) {
        // Read anew each time, as from the next report.
        benchmark::DoNotOptimize(user.data());
        benchmark::DoNotOptimize(password.data());
        benchmark::DoNotOptimize(pool.Intern(user, password));
    }
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(InternSamePair);

} // namespace

BENCHMARK_MAIN();
