// The command line of the monitoring program: the parameter text built from one event-list row,
// and its splitting back into arguments by the same rules the Windows C runtime uses, so that
// every platform hands the program the same argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The value enclosed in double quotes when it is empty or holds a space, a tab or a double quote,
// with its double quotes and the backslashes in front of them (or in front of the closing quote)
// escaped as CommandLineToArgvW expects; the empty value gives "" so that it is still an
// argument. Any other value is returned unchanged.
std::string QuoteArgument(std::string_view value);

// Address, port, user name and password, each quoted as needed and followed by one space, then
// the timeout text quoted as needed. An empty value is written as "", so the text always splits
// into exactly these five arguments in this order, whichever of them are empty.
std::string BuildParameterText(std::string_view address, std::string_view port,
                               std::string_view userName, std::string_view password,
                               std::string_view timeout);

// Splits a command-line text into arguments by the rules the Microsoft C runtime (2008 and
// later) applies to the arguments after the program name:
// - spaces and tabs outside quotes separate arguments; runs of them give no empty arguments;
// - 2n backslashes followed by a double quote give n backslashes, and the quote toggles quoting;
// - 2n+1 backslashes followed by a double quote give n backslashes and a literal quote;
// - backslashes not followed by a double quote are literal;
// - inside quotes, "" gives one literal quote and quoting goes on (the older CommandLineToArgvW
//   ends quoting there instead; QuoteArgument writes "" only as a whole empty argument, never
//   inside quotes, so both read its output alike);
// - a quoted empty text ("") is an argument of its own, an empty one.
// Every other byte, newlines included, is part of the argument it stands in.
std::vector<std::string> SplitCommandLine(std::string_view text);
