/*
 * Turns the simulator's command line into a filled SimulatorOptions, or into an error text for the
 * user, and holds the help text. ParseOptions builds a table that maps each option taking a value
 * to a small handler; the handler checks the text with one of the parsers below and writes the
 * result straight into the plan or the report. The loop over the arguments finds the name and the
 * value and calls the handler. Rules that involve several options, or the absence of one, are
 * checked after the loop, so the order of options on the command line does not matter to them.
 */
#include "tools/dvrsim/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

namespace {

// Leaves value untouched on failure. Signs are refused up front because strtoull accepts them and
// would turn "-1" into the largest 64-bit number; empty text is refused because strtoull would
// read it as 0 without complaint.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0); // decimal or 0x hex
    // A character left at end means trailing text: "12x" stops at the x and is refused, rather
    // than read as 12.
    if (errno != 0 || *end != '\0' || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

// Accepts fractions such as "0.5" and leaves value untouched on failure. Empty text has to be
// caught first: strtod converts nothing there and leaves end on the terminating zero, which looks
// like a complete number 0.
bool ParseSeconds(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", and returns infinity for a number too large for a double;
    // the finite check refuses all of these, so errno is not needed here.
    if (*end != '\0' || !std::isfinite(parsed) || parsed < 0) {
        return false;
    }
    value = parsed;
    return true;
}

// Four decimal numbers 0 to 255 separated by dots; leading zeros are decimal, not octal.
bool ParseDotted(const std::string& text, std::array<std::uint8_t, 4>& address) {
    std::size_t part = 0;
    unsigned value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checked after every digit, so value never exceeds 2559 before it is refused and
            // cannot overflow. "010" is read as 10, while "0001" fails for having four digits.
            if (++digits > 3 || value > 255) {
                return false;
            }
        } else if (c == '.' && digits > 0 && part < 4) {
            address[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = 0;
        } else {
            // Reached for any other character, for a dot with no digits before it as in "1..2.3"
            // or "1.2.3.4.", and for a fifth number. The parts stored so far remain in address, so
            // the caller must not use it after a failure.
            return false;
        }
    }
    // Catches too few numbers: "1.2.3" gets here with part at 3.
    return part == 4;
}

} // namespace

// Writes into options while it reads, so after an Error some fields already hold new values; only
// the outcome Run means a complete and checked set. Help and Version return as soon as they are
// met, without asking for --port, but a bad option standing before them is reported first. When an
// option is repeated, the last value wins.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimulatorOptions& options,
                          std::string& error) {
    SendPlan& plan = options.plan;
    ReportFields& report = options.report;
    // Set before the arguments are read, so that --time can replace it.
    report.time = static_cast<std::uint32_t>(std::time(nullptr));
    bool portGiven = false;

    // Each option's handler takes the value text and returns false when it is not acceptable.
    const auto number = [](auto& target, std::uint64_t max) {
        // The handler keeps a reference to its target, which therefore has to outlive the table.
        // The bound must fit the target's type, because the cast below would silently cut off
        // higher bits; a 16-bit field is given 0xFFFF for that reason.
        return [&target, max](const std::string& text) {
            std::uint64_t value = 0;
            if (!ParseUnsigned(text, max, value)) {
                return false;
            }
            target = static_cast<std::remove_reference_t<decltype(target)>>(value);
            return true;
        };
    };
    const auto word = [&number](std::uint32_t& target) {
        return number(target, std::numeric_limits<std::uint32_t>::max());
    };
    const auto text = [](std::string& target) {
        return [&target](const std::string& value) {
            // Counts bytes, not characters, so a name in UTF-8 reaches the limit sooner. A text
            // that fills the field exactly is accepted, and so is an empty one.
            if (value.size() > REPORT_HEADER::kTextFieldSize) {
                return false;
            }
            target = value;
            return true;
        };
    };
    const auto seconds = [](double& target) {
        return [&target](const std::string& value) { return ParseSeconds(value, target); };
    };
    // Connections and threads are gathered in these locals and copied to the plan only after the
    // checks for zero at the end. Threads starts from the plan's own value, so leaving out
    // --threads keeps that default.
    std::uint64_t connections = 1;
    std::uint64_t threads = static_cast<std::uint64_t>(plan.threads);

    // The handlers refer to local variables of this function, so the table must not outlive the
    // call. An option listed here needs a value; switches without one are handled in the loop.
    const std::map<std::string_view, std::function<bool(const std::string&)>> valued = {
        {"--host",
         [&](const std::string& v) {
             plan.host = v;
             return !v.empty();
         }},
        {"--port",
         [&](const std::string& v) {
             std::uint64_t port = 0;
             // Port 0 is refused as nothing can be connected to there. When the number does not
             // parse, port is still 0, so the assignment below stores nothing odd, and the false
             // result ends the parsing.
             portGiven = ParseUnsigned(v, 65535, port) && port != 0;
             plan.port = static_cast<std::uint16_t>(port);
             return portGiven;
         }},
        {"--connections", number(connections, 1'000'000)},
        {"--count", number(plan.reportsPerConnection, std::numeric_limits<std::uint64_t>::max())},
        {"--rate", seconds(plan.reportsPerSecond)},
        {"--split", number(plan.splitBytes, 1u << 20)},
        {"--split-delay-us", number(plan.splitDelayMicroseconds, 60'000'000)},
        {"--garbage", number(plan.garbageBytes, 1u << 20)},
        {"--seed", word(plan.seed)},
        {"--hold", seconds(plan.holdSeconds)},
        {"--connect-timeout", seconds(plan.connectTimeoutSeconds)},
        {"--threads", number(threads, 64)},
        {"--write-bytes", number(plan.writeBytes, 64u << 20)},
        {"--magic",
         [&](const std::string& v) {
             // The length has to match exactly: a shorter text would leave old characters at the
             // end of the field, and a longer one would be copied past it.
             if (v.size() != report.magic.size()) {
                 return false;
             }
             std::copy(v.begin(), v.end(), report.magic.begin());
             return true;
         }},
        {"--opaque1", word(report.opaque1)},
        {"--record-length", word(report.recordLength)},
        {"--opaque2", number(report.opaque2, 0xFFFF)},
        {"--address", [&](const std::string& v) { return ParseDotted(v, report.dvrAddress); }},
        {"--dvr-port", number(report.dvrPort, 0xFFFF)},
        {"--user", text(report.userName)},
        {"--password", text(report.password)},
        {"--opaque3", word(report.opaque3)},
        {"--code", word(report.code)},
        {"--time", word(report.time)},
        {"--time-order",
         [&](const std::string& v) {
             // The words are compared exactly, so "Auto" is refused.
             if (v == "auto") {
                 report.timeOrder = TimeOrder::ByCategory;
             } else if (v == "network") {
                 report.timeOrder = TimeOrder::Network;
             } else if (v == "little") {
                 report.timeOrder = TimeOrder::LittleEndian;
             } else {
                 return false;
             }
             return true;
         }},
        {"--param1", word(report.param1)},
        {"--param2", word(report.param2)},
        {"--param3", word(report.param3)},
        {"--param4", word(report.param4)},
    };

    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            return ParseOutcome::Help;
        }
        if (name == "--version") {
            return ParseOutcome::Version;
        }
        // The switches are compared with the whole argument, before any "=" is split off.
        // "--fast=1" therefore matches none of them, is not in the table either, and ends as
        // "unknown option --fast".
        if (name == "--header-only") {
            plan.headerOnly = true;
            continue;
        }
        if (name == "--fast") {
            plan.fast = true;
            continue;
        }
        if (name == "--unique-users") {
            plan.uniqueUsers = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // Splits at the first "=", so "--password=a=b" gives the value "a=b". hasValue is kept
        // apart from the text because "--user=" is a value too, an empty one, and must not swallow
        // the next argument.
        if (const std::size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            error = "unknown option " + name;
            return ParseOutcome::Error;
        }
        // The next argument is taken as it stands, even when it looks like an option: "--user
        // --fast" sets the user name to "--fast". The increment below keeps the loop from reading
        // it a second time.
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return ParseOutcome::Error;
            }
            value = argv[++i];
        }
        if (!option->second(value)) {
            error = "bad value for " + name + ": '" + value + "'";
            return ParseOutcome::Error;
        }
    }
    // From here on the rules need the whole command line. They return the first problem found, so
    // the user sees one message at a time.
    if (!portGiven) {
        error = "--port is required";
        return ParseOutcome::Error;
    }
    if (connections == 0) {
        error = "--connections must be at least 1";
        return ParseOutcome::Error;
    }
    if (threads == 0) {
        error = "--threads must be at least 1";
        return ParseOutcome::Error;
    }
    // A write buffer has to hold at least one whole report. This is checked without --fast as
    // well.
    if (plan.writeBytes < kReportSize) {
        error = "--write-bytes must be at least " + std::to_string(kReportSize);
        return ParseOutcome::Error;
    }
    // Looks at the values, not at whether the options were given, so "--fast --rate 0" passes: 0
    // means the same as leaving --rate out.
    if (plan.fast && (plan.reportsPerSecond > 0 || plan.splitBytes > 0 || plan.garbageBytes > 0 ||
                      plan.headerOnly)) {
        error = "--fast sends whole reports as fast as possible: it goes with none of --rate, "
                "--split, --garbage, --header-only";
        return ParseOutcome::Error;
    }
    // Both casts are lossless, as the table limits connections to 1,000,000 and threads to 64.
    plan.connections = static_cast<int>(connections);
    plan.threads = static_cast<int>(threads);
    return ParseOutcome::Run;
}

std::string HelpText() {
    // The defaults and limits in this text are written by hand, so a change to the table above or
    // to the option defaults has to be repeated here. The raw string ends at the first closing
    // parenthesis followed directly by a double quote, which the text must therefore not contain.
    // The example figures are meant to add up: 16 connections with 62500 reports each make the 1 M
    // reports it promises.
    return R"(Usage: kalvaro-dvrsim --port PORT [options]

Plays one or many DVRs: opens TCP connections to Kalvaro's listening port and sends
event reports over them (a 100-byte header and a 24-byte record each). Numbers may be
decimal or hexadecimal with 0x. Options take their value as "--opt VALUE" or "--opt=VALUE".

Where to and how:
  --host HOST            host to connect to (default 127.0.0.1)
  --port PORT            port to connect to (required)
  --connections K        number of connections, all driven at once (default 1)
  --count N              reports sent over each connection (default 1)
  --rate R               reports per second on each connection; 0 = as fast as
                         possible (default 0; fractions such as 0.5 allowed)
  --split BYTES          write the stream in pieces of BYTES bytes, with TCP_NODELAY
                         and a pause after each piece (default 0 = whole reports)
  --split-delay-us US    the pause after each piece, microseconds (default 1000)
  --garbage BYTES        random junk bytes written after each report (default 0);
                         the junk never begins with 'Q'
  --seed N               seed of the junk generator (default 0)
  --header-only          send the 100-byte header without the record
  --hold SECONDS         keep the connections open this long after the last report
                         (default 0: close at once)
  --connect-timeout S    give up on a connection not made within S seconds (default 10)
  --unique-users         give every report a user name and a password never sent
                         before in this run (replaces --user and --password)

Fast mode, to measure a receiver:
  --fast                 build the reports once into a large buffer and write it in
                         large pieces, from several threads, each with its share of
                         the connections (not with --rate, --split, --garbage,
                         --header-only)
  --threads N            sending threads in fast mode (default 2)
  --write-bytes BYTES    bytes per write in fast mode (default 262144)

Report header:
  --magic TEXT           the first four bytes, exactly 4 characters (default QARN)
  --opaque1 N            32-bit word at offset 4 (default 0)
  --record-length N      32-bit record_length at offset 8 (default 24; the receiver
                         reads the record only for 24; the record is sent regardless)
  --opaque2 N            16-bit word at offset 12 (default 0)
  --address A.B.C.D      dvr_address at offset 14 (default 127.0.0.1)
  --dvr-port N           dvr_port at offset 18 (default 8080)
  --user TEXT            user_name at offset 20, at most 32 bytes (default admin)
  --password TEXT        password at offset 52, at most 32 bytes (default 1234)
  --opaque3 N            32-bit word at offset 84 (default 0)

Event record:
  --code N               event code (default 0x01010001, Power On)
  --time N               seconds since 1970-01-01 UTC (default: now)
  --time-order ORDER     byte order of the time word: auto (network order for
                         category 1, least significant byte first for the others),
                         network or little (default auto)
  --param1 N .. --param4 N   the four parameter words (default 0)

  --help                 show this text
  --version              show the version

At the end one line tells the reports and bytes sent, the seconds taken and the rate.
With --rate the connections are spread evenly over the first interval, so that the
receiver sees a steady stream rather than all DVRs at the same instant.
Exit status: 0 when everything was sent, 1 when a connection failed, 2 on bad options.

Examples:
  One "Motion Event" on channel 3 (param1 counts from 0) from a DVR at 192.0.2.10
  with the user name "guest":
    kalvaro-dvrsim --port 9000 --code 0x07030002 --param1 2 --address 192.0.2.10 --user guest

  1 M reports over 16 connections as fast as the receiver takes them:
    kalvaro-dvrsim --port 9000 --connections 16 --count 62500 --fast

  256 DVRs, 1000 reports each at 50 reports/s, written in 7-byte pieces:
    kalvaro-dvrsim --port 9000 --connections 256 --count 1000 --rate 50 --split 7
)";
}
