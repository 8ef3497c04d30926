// Command-line options of kalvaro-dvrsim.
#pragma once

#include "tools/dvrsim/ReportBuilder.h"

#include <cstdint>
#include <string>

// How the reports are sent: where to, over how many connections, how fast and in what pieces.
struct SendPlan {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    int connections = 1;
    std::uint64_t reportsPerConnection = 1;
    double reportsPerSecond = 0; // per connection; 0 sends as fast as the socket takes them
    std::size_t splitBytes = 0;  // 0 writes each report whole
    std::uint32_t splitDelayMicroseconds = 1000;
    std::size_t garbageBytes = 0;
    std::uint32_t seed = 0;
    bool headerOnly = false;
    double holdSeconds = 0;
    double connectTimeoutSeconds = 10;
    // Fast mode: the reports built once into a large buffer and written in large pieces by
    // several threads, each driving its share of the connections.
    bool fast = false;
    int threads = 2;
    std::size_t writeBytes = 256 * 1024;
    // Every report with a user name and a password of its own, never sent before in this run.
    bool uniqueUsers = false;
};

struct SimulatorOptions {
    SendPlan plan;
    ReportFields report;
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads argv into options, which start with their defaults. On Error, error says what is wrong.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimulatorOptions& options,
                          std::string& error);

std::string HelpText();
