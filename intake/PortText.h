// The listening port from the text of the `port` setting.
#pragma once

#include <cstdint>
#include <string_view>

// Reads the leading decimal number of text as the C library's text-to-double
// conversion does (leading blanks, a sign, digits, a fraction, an exponent;
// reading stops at the first character that does not fit) and truncates it
// toward zero. Returns that port when it lies in 1..65535, otherwise 0, which
// means "do not listen": no text wraps around into another valid port.
std::uint16_t PortFromText(std::string_view text);
