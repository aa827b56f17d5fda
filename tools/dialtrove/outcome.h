// The exit codes of the tool and the result that carries one up to main, with the one line that
// tells the person what went wrong and what to do.
#pragma once

#include <string>
#include <utility>

namespace dialtrove {
namespace tool {

enum ExitCode : int {
    ExitOk = 0,
    ExitChannelFailed = 1,    // the system refused the channel's objects, a lock or a delivery
    ExitUsage = 2,            // the command line itself is wrong
    ExitNoChannel = 3,        // nothing is published under that name
    ExitUnknownControl = 4,   // no control of that name is published
    ExitBadValue = 5,         // a value does not parse for its control's kind
    ExitOutOfRange = 6,       // a value lies outside the published range (without --clamp)
    ExitTooLong = 7,          // a name of more than 15 or a text of more than 235 bytes
    ExitBadFile = 8,          // the description file is missing or invalid
    ExitCapacity = 9,         // the capacity does not match the channel's, or is too small
    ExitBusy = 10,            // the channel already has a publisher
};

struct Outcome {
    int code = ExitOk;
    std::string message;  // one line, without the program name or a line end

    bool ok() const { return code == ExitOk; }
};

inline Outcome success() { return Outcome{}; }
inline Outcome failure(int in_code, std::string in_message) { return Outcome{in_code, std::move(in_message)}; }

}  // namespace tool
}  // namespace dialtrove
