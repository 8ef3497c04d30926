// Starting the monitoring program: detached, without a shell, never waited for.
#pragma once

#include <string>
#include <vector>

// Starts program with args as its arguments (program itself is passed as argv[0]). No shell is
// involved and no search along PATH is made: a relative path counts from the current directory,
// which the child inherits. The child reads /dev/null as its standard input, shares standard
// output and error, gets none of the other open descriptors, runs in a session of its own and is
// not waited for; a background reaper collects it when it ends, so no zombie is left behind,
// and holds no descriptor for it meanwhile.
// Returns false, with nothing started, when the path is empty or the file cannot be executed.
bool StartDetached(const std::string& program, const std::vector<std::string>& args);

// Starts program with a command-line parameter text as built by BuildParameterText. On Windows
// the text is handed over unchanged (ShellExecuteW, hidden show command); elsewhere it is split
// by SplitCommandLine, so the program receives the same arguments as on Windows, and started
// with StartDetached. Returns false when nothing was started.
bool StartWithParameterText(const std::string& program, const std::string& parameterText);
