// The exit codes of the tool and the result that carries one up to main, with the one line that
// tells the person what went wrong and what to do.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dialtrove {
namespace tool {

// Every exit code of the tool, once: its value, its name in code, and what the help's footer
// says of it (docs/cli.md explains each; a test holds the two lists together).
#define DIALTROVE_TOOL_EXIT_CODES(X)                                                                         \
    X(ExitOk, 0, "done")                                                                                     \
    X(ExitChannelFailed, 1, "the system refused the channel") /* its objects, a lock or a delivery */       \
    X(ExitUsage, 2, "wrong command line")                     /* the command line itself is wrong */        \
    X(ExitNoChannel, 3, "no such channel")                    /* nothing is published under that name */    \
    X(ExitUnknownControl, 4, "unknown control")               /* no control of that name is published */    \
    X(ExitBadValue, 5, "value does not parse")                /* not a value of its control's kind */       \
    X(ExitOutOfRange, 6, "value out of range")                /* outside the published range, no --clamp */ \
    X(ExitTooLong, 7, "name or text too long")                /* a name over 15 or a text over 235 bytes */ \
    X(ExitBadFile, 8, "description file missing or invalid")                                                 \
    X(ExitCapacity, 9, "capacity does not match")             /* not the channel's, or too small */         \
    X(ExitBusy, 10, "channel already published")              /* the channel already has a publisher */ \
    X(ExitReadOnly, 11, "control is read-only")               /* its program reports it; editors never set it */ \
    X(ExitDamaged, 12, "values left half written")            /* a writer ended inside its write */ \
    X(ExitStored, 13, "stored; no program takes it")          /* written, but no publisher runs now */

enum ExitCode : int {
#define DIALTROVE_EXIT_CODE_ENUM(name, value, summary) name = value,
    DIALTROVE_TOOL_EXIT_CODES(DIALTROVE_EXIT_CODE_ENUM)
#undef DIALTROVE_EXIT_CODE_ENUM
};

struct ExitCodeInfo {
    int code;
    const char* summary;
};
// Every exit code in order of value.
inline const std::vector<ExitCodeInfo>& exit_codes() {
#define DIALTROVE_EXIT_CODE_INFO(name, value, summary) {value, summary},
    static const std::vector<ExitCodeInfo> kCodes{DIALTROVE_TOOL_EXIT_CODES(DIALTROVE_EXIT_CODE_INFO)};
#undef DIALTROVE_EXIT_CODE_INFO
    return kCodes;
}

struct Outcome {
    int code = ExitOk;
    std::string message;  // one line, without the program name or a line end

    bool ok() const { return code == ExitOk; }
};

inline Outcome success() { return Outcome{}; }
inline Outcome failure(int in_code, std::string in_message) { return Outcome{in_code, std::move(in_message)}; }

}  // namespace tool
}  // namespace dialtrove
