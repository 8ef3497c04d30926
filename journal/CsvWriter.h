// CSV as RFC 4180 writes it: a field holding a comma, a double quote, CR or LF
// is put in double quotes with its quotes doubled; lines end in CRLF. Texts are
// taken as they are (the journal's export writes UTF-8), but for one thing: a field
// that begins with =, +, -, @, TAB or CR gets a leading ' so that a spreadsheet shows it
// as text instead of running it as a formula (any sender reaching the port chooses the
// user names and texts of its reports).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Appends one field, quoted when it has to be.
void AppendCsvField(std::string& out, std::string_view field);

// Appends the fields separated by commas and ended by CRLF.
void AppendCsvLine(std::string& out, std::initializer_list<std::string_view> fields);
