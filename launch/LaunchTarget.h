// What the monitoring program is started for: the DVR's address, port, user name and
// password, taken from the report's own header fields.
#pragma once

#include "intake/ReportLayout.h"

#include <string>

struct LaunchTarget {
    std::string address;  // dotted IPv4 address
    std::string port;     // decimal
    std::string userName; // 8-bit, as received
    std::string password; // 8-bit, as received
};

inline LaunchTarget LaunchTargetOf(const REPORT_HEADER& header) {
    return {header.AddressText(), header.PortText(), header.UserName(), header.Password()};
}
