/*
 * Turns the library's value-rule statuses into the tool's Outcomes: the three function objects
 * pass their arguments straight to the library functions of the same names, and value_outcome
 * alone picks the exit code.
 */
#include "value_text.h"

namespace dialtrove {
namespace tool {

Outcome value_outcome(const ValueStatus& in_status) {
    switch (in_status.code) {
        case ValueError::None:
            return success();
        case ValueError::OutOfRange:
            return failure(ExitOutOfRange, in_status.message + "; give a value in the range, or add --clamp");
        case ValueError::TooLong:
            return failure(ExitTooLong, in_status.message);
        // These two leave the switch for the shared return below; with no default case, a code not
        // listed here also ends there as ExitBadValue.
        case ValueError::BadValue:
        case ValueError::UnknownKind:
            break;
    }
    return failure(ExitBadValue, in_status.message);
}

Outcome CheckText::operator()(const std::string& in_name, const std::string& in_text) const {
    return value_outcome(dialtrove::check_text(in_name, in_text));
}

Outcome ParseValue::operator()(const CtrlPlusInfo& in_info, const std::string& in_text, CtrlPlus* out_value) const {
    return value_outcome(dialtrove::parse_value(in_info, in_text, out_value));
}

Outcome CheckRange::operator()(const CtrlPlusInfo& in_info, bool in_clamp, CtrlPlus* io_value,
                                    bool* out_clamped) const {
    return value_outcome(dialtrove::check_range(in_info, in_clamp, io_value, out_clamped));
}

}  // namespace tool
}  // namespace dialtrove
