/*
 * Turns control descriptions into values, lays values already set over the defaults, applies
 * NAME=VALUE texts to them and tells which values differ from those last seen. Descriptions and
 * values are joined by position when assignments are applied, so that list must have the order and
 * length that default_values and current_values give. ValueTracker alone keeps state between
 * calls.
 */
#include "controls.h"

#include <algorithm>

#include "kinds.h"
#include "value_text.h"

namespace dialtrove {
namespace tool {

namespace {

std::string known_names(const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::string names;
    for (const auto& info : in_descriptions) names += (names.empty() ? "" : ", ") + info.name;
    return names;
}

// Works on a copy of the control's entry and writes it back only after parsing and the range check
// pass, so a refused assignment leaves the entry as it was.
Outcome apply_one(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_assignment, bool in_clamp,
                  std::vector<CtrlPlus>* io_values, std::vector<std::string>* out_clamped) {
    // The first '=' splits the text, so a value may itself hold one: "label=a=b" sets label to
    // "a=b". "=5" is refused for its empty name, while "gain=" goes on to parse_value with an
    // empty text.
    const size_t equals = in_assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        return failure(ExitUsage, "'" + in_assignment + "' is not an assignment; write NAME=VALUE, e.g. gain=0.5");
    }
    const std::string name = in_assignment.substr(0, equals);
    // Checked before the lookup, so that an overlong name gets ExitTooLong instead of
    // ExitUnknownControl.
    if (name.size() > kMaxNameLength) {
        return failure(ExitTooLong, "control name '" + name + "' has " + std::to_string(name.size()) +
                                        " bytes, but names have at most " + std::to_string(kMaxNameLength) +
                                        "; use a name that 'dialtrove list' shows");
    }
    for (size_t i = 0; i < in_descriptions.size(); ++i) {
        if (in_descriptions[i].name != name) continue;
        CtrlPlus value = (*io_values)[i];
        Outcome outcome = parse_value(in_descriptions[i], in_assignment.substr(equals + 1), &value);
        if (!outcome.ok()) return outcome;
        bool clamped = false;
        outcome = check_range(in_descriptions[i], in_clamp, &value, &clamped);
        if (!outcome.ok()) return outcome;
        if (clamped) out_clamped->push_back(name);
        (*io_values)[i] = value;
        return success();
    }
    return failure(ExitUnknownControl,
                   "no control '" + name + "' on this channel; known controls: " + known_names(in_descriptions));
}

}  // namespace

CtrlPlus default_value(const CtrlPlusInfo& in_info) {
    CtrlPlus value;
    value.name = in_info.name;
    value.text = in_info.text;
    value.type = in_info.type;
    value.value = in_info.value;
    return value;
}

std::vector<CtrlPlus> default_values(const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::vector<CtrlPlus> values;
    for (const auto& info : in_descriptions) values.push_back(default_value(info));
    return values;
}

// A set value counts only if both name and type match; one left from a control that has since
// changed type gives way to the default. Set values without a description are dropped.
std::vector<CtrlPlus> current_values(const std::vector<CtrlPlusInfo>& in_descriptions,
                                     const std::vector<CtrlPlus>& in_set_values) {
    std::vector<CtrlPlus> values = default_values(in_descriptions);
    for (auto& value : values) {
        for (const auto& set : in_set_values) {
            if (set.name == value.name && set.type == value.type) {
                value = set;
                break;
            }
        }
    }
    return values;
}

// Assignments take effect in order and are not undone on failure. With "gain=1" and "gain=2",
// io_values already holds 2 when the duplicate is refused, so use the values only after success.
Outcome apply_assignments(const std::vector<CtrlPlusInfo>& in_descriptions,
                          const std::vector<std::string>& in_assignments, bool in_clamp,
                          std::vector<CtrlPlus>* io_values, std::vector<std::string>* out_clamped) {
    std::vector<std::string> named;
    for (const auto& assignment : in_assignments) {
        const Outcome outcome = apply_one(in_descriptions, assignment, in_clamp, io_values, out_clamped);
        if (!outcome.ok()) return outcome;
        // Which of two values was meant is not for the tool to guess.
        const std::string name = assignment.substr(0, assignment.find('='));
        if (std::find(named.begin(), named.end(), name) != named.end()) {
            return failure(ExitUsage, "control '" + name + "' is named twice; give each control once");
        }
        named.push_back(name);
    }
    return success();
}

void ValueTracker::remember(const std::vector<CtrlPlus>& in_values) {
    for (const auto& value : in_values) m_last[value.name] = value;
}

// A name not seen before or a changed type counts as a change. After 0.5 was remembered, 0.7 is
// returned once, and a second 0.7 is not.
std::vector<CtrlPlus> ValueTracker::changes(const std::vector<CtrlPlus>& in_values) {
    std::vector<CtrlPlus> changed;
    for (const auto& value : in_values) {
        const auto last = m_last.find(value.name);
        if (last != m_last.end() && last->second.type == value.type &&
            same_value(value.type, value.value, value.text, last->second.value, last->second.text))
            continue;
        changed.push_back(value);
        m_last[value.name] = value;
    }
    return changed;
}

std::string value_line(const CtrlPlus& in_value) {
    return in_value.name + " = " + format_value(in_value.type, in_value.value, in_value.text);
}

}  // namespace tool
}  // namespace dialtrove
