// kalvaro-dvrsim: plays DVRs that send event reports to Kalvaro.
#include "tools/dvrsim/Options.h"
#include "tools/dvrsim/ReportBuilder.h"
#include "tools/dvrsim/Sender.h"

#include <cstdio>
#include <sys/resource.h>

namespace {

// Thousands of connections need as many descriptors as the hard limit allows.
void RaiseDescriptorLimit() {
    // Only the soft limit moves, up to the hard one. A failure of either call is ignored, and the
    // run goes on under the old limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// The exit status is 0 for a finished run, help or version, 1 when sending failed and 2 when the
// options could not be parsed.
int main(int argc, char** argv) {
    SimulatorOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case ParseOutcome::Version:
        std::puts("kalvaro-dvrsim " KALVARO_VERSION);
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "kalvaro-dvrsim: %s\nTry 'kalvaro-dvrsim --help'.\n", error.c_str());
        return 2;
    case ParseOutcome::Run:
        break;
    }
    // Has to come before RunSender, which opens the sockets that need the descriptors.
    RaiseDescriptorLimit();

    const ReportBytes built = BuildReport(options.report);
    // A header-only run sends the first kHeaderSize bytes of the complete report, so its header is
    // the same as a full run would send.
    const std::vector<std::uint8_t> report(
        built.begin(), options.plan.headerOnly ? built.begin() + kHeaderSize : built.end());
    const SendResult result = RunSender(options.plan, report);
    if (!result.ok) {
        std::fprintf(stderr, "kalvaro-dvrsim: %s\n", result.error.c_str());
        return 1;
    }
    // A duration of zero gives a rate of 0 instead of a division by zero; 500 reports in 0.25 s
    // give 2000.
    const double rate =
        result.seconds > 0 ? static_cast<double>(result.reports) / result.seconds : 0.0;
    std::printf("sent %llu report%s, %llu bytes, over %d connection%s in %.3f s: %.0f reports/s\n",
                static_cast<unsigned long long>(result.reports), result.reports == 1 ? "" : "s",
                static_cast<unsigned long long>(result.bytes), options.plan.connections,
                options.plan.connections == 1 ? "" : "s", result.seconds, rate);
    return 0;
}
