// The MAC of bus messages: HMAC-SHA256 under the shared bus key, from OpenSSL's libcrypto.
#pragma once

#include <QByteArray>

#include <string>
#include <string_view>

// The HMAC-SHA256 of data under key, as 64 lowercase hex digits.
std::string BusMac(const QByteArray& key, std::string_view data);
// Whether macHex (either case) is data's under key; compared in constant time.
bool BusMacHolds(const QByteArray& key, std::string_view data, std::string_view macHex);
