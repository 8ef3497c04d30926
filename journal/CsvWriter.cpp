/*
 * Builds CSV text by appending to the caller's string: a line is made field by field, and each
 * field decides for itself whether it needs quotes.
 */
#include "journal/CsvWriter.h"

namespace {

bool StartsLikeAFormula(std::string_view field) {
    return !field.empty() &&
           std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

} // namespace

void AppendCsvField(std::string& out, std::string_view field) {
    const bool neutralise = StartsLikeAFormula(field);
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (neutralise)
            out.push_back('\'');
        out.append(field);
        return;
    }
    // The apostrophe goes inside the quotes, so that it is the field's first character once a
    // reader has unquoted it: =1,2 becomes "'=1,2".
    out.push_back('"');
    if (neutralise)
        out.push_back('\'');
    for (const char c : field) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendCsvLine(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first)
            out.push_back(',');
        first = false;
        AppendCsvField(out, field);
    }
    out.append("\r\n");
}
