// Values as a person types and reads them: parsing an argument by its control's kind, checking
// it against the published range, and formatting a value the same way it is typed.
#pragma once

#include <string>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

// The shortest decimal text that reads back as the same float ("0.75", "-1", "1e+10").
std::string format_float(float in_value);

// A value in the form it is typed: true/false, a number, the text itself (control characters
// shown as \n, \r, \t or \xNN, so that it stays on one line, and a backslash as \\), "x,y[,z[,w]]", "#RRGGBBAA" for
// Color, "r,g,b,a" for Colorf.
std::string format_value(uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text);

// The minimum or maximum of a description as typed, or "-" when it has no range.
std::string format_min(const CtrlPlusInfo& in_info);
std::string format_max(const CtrlPlusInfo& in_info);

// Whether a text fits a control's record: at most 235 bytes (ExitTooLong) and no NUL byte, which
// would cut it short there (ExitBadValue).
Outcome check_text(const std::string& in_name, const std::string& in_text);

// Reads in_text as a value of in_info's kind into out_value (its slot, or its text for Text).
// Fails with ExitBadValue, or as check_text for a text.
Outcome parse_value(const CtrlPlusInfo& in_info, const std::string& in_text, CtrlPlus* out_value);

// Checks a parsed value against its description's range. Outside it, the value is clamped into
// the range when in_clamp is set (and *out_clamped becomes true); otherwise ExitOutOfRange.
Outcome check_range(const CtrlPlusInfo& in_info, bool in_clamp, CtrlPlus* io_value, bool* out_clamped);

}  // namespace tool
}  // namespace dialtrove
