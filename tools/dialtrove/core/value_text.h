// Values as a person types and reads them, by the library's value rules (dialtrove_values.h):
// formatting as the library does, and parsing and range checks whose statuses become the tool's
// exit codes here.
#pragma once

#include <string>

#include "dialtrove_values.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

using dialtrove::format_float;
using dialtrove::format_max;
using dialtrove::format_min;
using dialtrove::format_value;

// The exit code and line of a value rule's refusal: BadValue and UnknownKind ExitBadValue,
// OutOfRange ExitOutOfRange (with the hint of --clamp), TooLong ExitTooLong.
Outcome value_outcome(const ValueStatus& in_status);

// As the library's, with the refusal as an Outcome. They are function objects, not functions:
// a call inside the tool's namespace then reaches these, where argument-dependent lookup would
// also find the library's functions of the same names and make the call ambiguous.
struct CheckText {
    Outcome operator()(const std::string& in_name, const std::string& in_text) const;
};
struct ParseValue {
    Outcome operator()(const CtrlPlusInfo& in_info, const std::string& in_text, CtrlPlus* out_value) const;
};
struct CheckRange {
    Outcome operator()(const CtrlPlusInfo& in_info, bool in_clamp, CtrlPlus* io_value, bool* out_clamped) const;
};
inline constexpr CheckText check_text{};
inline constexpr ParseValue parse_value{};
inline constexpr CheckRange check_range{};

}  // namespace tool
}  // namespace dialtrove
