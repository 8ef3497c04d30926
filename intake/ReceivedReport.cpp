/*
 * Formats a report's peer as decimal text, the address first.
 */
#include "intake/ReceivedReport.h"

// std::to_string promotes each byte to int, so 10 gives "10", not a control character.
std::string PeerAddressText(const ReceivedReport& r) {
    const auto& a = r.peerAddress;
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

std::string PeerText(const ReceivedReport& r) {
    return PeerAddressText(r) + ':' + std::to_string(r.peerPort);
}
