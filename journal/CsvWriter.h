// CSV as RFC 4180 writes it: a field holding a comma, a double quote, CR or LF
// is put in double quotes with its quotes doubled; lines end in CRLF. Texts are
// taken as they are (the journal's export writes UTF-8).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Appends one field, quoted when it has to be.
void AppendCsvField(std::string& out, std::string_view field);

// Appends the fields separated by commas and ended by CRLF.
void AppendCsvLine(std::string& out, std::initializer_list<std::string_view> fields);
