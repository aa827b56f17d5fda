/*
 * Builds the names of a channel's objects by appending a fixed suffix to the channel name, and
 * recovers the channel by cutting that suffix off again.
 */
#include "channel_names.h"

#include <cstring>

#include "dialutils.h"

namespace dialtrove {
namespace channel_names {

namespace {

// Programs meet on a channel only if they build equal names, so changing a suffix separates them
// from programs built with the old one.
const char kGetterSuffix[] = "_getter";
const char kSetterSuffix[] = "_setter";
const char kDoorbellSuffix[] = "_knocker";
const char kReportedSuffix[] = "_reported";
const char kWakeSuffix[] = "_wake";

bool strip_suffix(const std::string& in_text, const char* in_suffix, std::string* out_rest) {
    const size_t length = std::strlen(in_suffix);
    // An object named just "_getter" is refused, so a recovered channel name is never empty; on
    // false, out_rest keeps its old value.
    if (in_text.size() <= length || in_text.compare(in_text.size() - length, length, in_suffix) != 0) return false;
    *out_rest = in_text.substr(0, in_text.size() - length);
    return true;
}

}  // namespace

std::string getter(const std::string& in_channel) { return in_channel + kGetterSuffix; }
std::string setter(const std::string& in_channel) { return in_channel + kSetterSuffix; }
std::string doorbell(const std::string& in_channel) { return in_channel + kDoorbellSuffix; }
std::string reported(const std::string& in_channel) { return in_channel + kReportedSuffix; }
std::string wake(const std::string& in_channel) { return in_channel + kWakeSuffix; }

// sizeof counts the suffix's own NUL, hence its - 1: "_knocker" takes 8.
size_t max_length() {
    // The path, its terminator and the doorbell's suffix share the path field.
    return Knocker::MaxNumMailPathBuf - std::strlen(g_cstr_base_mail_path) - 1 - (sizeof kDoorbellSuffix - 1);
}

bool channel_of(const std::string& in_object, std::string* out_channel) {
    return strip_suffix(in_object, kDoorbellSuffix, out_channel) || strip_suffix(in_object, kGetterSuffix, out_channel);
}

}  // namespace channel_names
}  // namespace dialtrove
