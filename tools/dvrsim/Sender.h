// Drives every connection of a send plan from one thread.
#pragma once

#include "tools/dvrsim/Options.h"

#include <cstdint>
#include <string>
#include <vector>

struct SendResult {
    bool ok = false;
    std::string error; // what failed, when !ok
    std::uint64_t reports = 0;
    std::uint64_t bytes = 0;
    double seconds = 0; // from the first connect until the last report was written
};

// Connects plan.connections sockets to plan.host:plan.port and writes the report bytes (plus
// junk, as the plan says) plan.reportsPerConnection times over each. Stops at the first failed
// connection.
SendResult RunSender(const SendPlan& plan, const std::vector<std::uint8_t>& report);
