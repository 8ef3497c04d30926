#include "intake/ReportLayout.h"

#include <cstring>

std::string REPORT_HEADER::AddressText() const {
    const auto a = DvrAddress();
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

std::string_view REPORT_HEADER::TextField(std::size_t offset) const {
    const char* begin = reinterpret_cast<const char*>(&bytes[offset]);
    // A field without a NUL byte is cut at its own end: nothing beyond it is read.
    const void* nul = std::memchr(begin, 0, kTextFieldSize);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : kTextFieldSize;
    return std::string_view(begin, length);
}
