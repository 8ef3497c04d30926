/*
 * Builds the parameter text for the monitoring program and splits such a text back into arguments.
 * Both directions turn on one rule: backslashes are special only in front of a double quote. Each
 * therefore counts a run of backslashes first and decides what it means once the next character is
 * known.
 */
#include "launch/CommandLine.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool NeedsQuotes(std::string_view value) {
    return value.empty() || value.find_first_of(" \t\"") != std::string_view::npos;
}

} // namespace

std::string QuoteArgument(std::string_view value) {
    if (!NeedsQuotes(value)) {
        return std::string(value);
    }
    std::string quoted;
    quoted.reserve(value.size() + 8);
    quoted += '"';
    // The length of the current run, held back until the character after it shows whether to
    // double it.
    std::size_t backslashes = 0;
    for (const char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash and a quote in the value come out as three backslashes and a quote, which
        // SplitCommandLine reads back as one backslash and a literal quote.
        if (c == '"') {
            // Backslashes in front of a quote are doubled, and one more escapes the quote itself.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes stand in front of the closing quote: doubled so it still closes.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string BuildParameterText(std::string_view address, std::string_view port,
                               std::string_view userName, std::string_view password,
                               std::string_view timeout) {
    std::string text;
    for (const std::string_view value : {address, port, userName, password}) {
        text += QuoteArgument(value);
        text += ' ';
    }
    text += QuoteArgument(timeout);
    return text;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current, which may be empty inside an argument: a quoted empty text sets
    // this flag and so still yields an argument.
    bool inArgument = false;
    bool inQuotes = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!inQuotes && IsBlank(c)) {
            if (inArgument) {
                arguments.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // Three backslashes before a quote give one backslash and a literal quote; two give
            // one backslash and leave the quote to toggle.
            if (i < text.size() && text[i] == '"') {
                current.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // With an even count the quote is left for the next round, where it toggles.
            } else {
                current.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Must come before the toggle, which would otherwise take the first quote of the pair
            // as the closing one.
            if (inQuotes && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The last argument has no blank after it to end it. One whose quote was never closed is also
    // taken as it stands.
    if (inArgument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}
