/*
 * Reads a port number from the start of a text, with 0 for no usable port.
 */
#include "intake/PortText.h"

#include <charconv>
#include <cmath>

std::uint16_t PortFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes no sign of its own here: a second sign is not a number.
    if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0;
    double value = 0;
    // Parsing stops at the first character that does not fit: "8080abc" gives 8080, and "1e3"
    // gives 1000.
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value,
                                           std::chars_format::general);
    if (ec != std::errc{} || end == text.data() + i)
        return 0;
    if (negative)
        value = -value;
    // Cut before the range check: "65535.9" passes as 65535, "0.9" becomes 0 and is refused.
    const double whole = std::trunc(value);
    if (!(whole >= 1 && whole <= 65535))
        return 0;
    return static_cast<std::uint16_t>(whole);
}
