/*
 * Formats each message into a stack buffer and hands it to the one registered callback, or to
 * stdout while none is set.
 */
#include "dialutils.h"

#include <cstdarg>
#include <cstdio>

namespace dialtrove {

namespace {
constexpr size_t kLogBufferSize = 2048;
LogCallback g_log_callback = nullptr;
}  // namespace

void set_log_callback(LogCallback in_callback) { g_log_callback = in_callback; }

void print_log(const char* in_format, ...) {
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, in_format);
    // vsnprintf cuts longer text to kLogBufferSize - 1 characters and always terminates.
    const int written = std::vsnprintf(buffer, sizeof buffer, in_format, args);
    va_end(args);
    // A message that fails to format still goes out, as an empty string.
    if (written < 0) buffer[0] = '\0';

    if (g_log_callback != nullptr) {
        // The buffer ends with this call, so a callback that keeps the text must copy it.
        g_log_callback(buffer);
        return;
    }
    std::fputs(buffer, stdout);
    std::fflush(stdout);
}

}  // namespace dialtrove
