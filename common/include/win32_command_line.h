// Builds a Windows command line from separate arguments, for the programs that start other
// processes (the tool, the tests, the benchmarks). Header-only; no system calls.
#pragma once

#include <string>
#include <vector>

namespace dialtrove {

// Quotes one argument so that the C runtime's command-line parser reads it back unchanged:
// backslashes count only before a quotation mark, which is escaped.
inline std::string quote_command_argument(const std::string& in_arg) {
    if (!in_arg.empty() && in_arg.find_first_of(" \t\"") == std::string::npos) return in_arg;
    std::string result = "\"";
    size_t backslashes = 0;
    for (char c : in_arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        result.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    return result + "\"";
}

// The program's path and its arguments, each quoted, joined by blanks.
inline std::string build_command_line(const std::string& in_program, const std::vector<std::string>& in_args) {
    std::string command = quote_command_argument(in_program);
    for (const auto& arg : in_args) command += " " + quote_command_argument(arg);
    return command;
}

}  // namespace dialtrove
