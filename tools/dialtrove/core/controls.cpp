/*
 * Turns control values that arrive as text, from a file or from a program's reports into CtrlPlus
 * records that agree with the channel's published descriptions. Assignments go through parse_one,
 * which splits, looks up, parses and range-checks one of them; values that already are records go
 * through check_changes, which applies the same rules to a whole list. Restored values pass
 * through check_restored_values, which wraps check_changes to carry NaN components past the range
 * check and drops events at the end. Failures travel back as an Outcome with an exit code and one
 * line of text, and the lists of values are replaced only once every entry has passed.
 * ValueTracker alone keeps state between calls: the last value seen under each name.
 */
#include "controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "kinds.h"
#include "value_text.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

std::string known_names(const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::string names;
    for (const auto& info : in_descriptions) names += (names.empty() ? "" : ", ") + info.name;
    return names;
}

// Returns the first description of that name, or nullptr. The pointer leads into in_descriptions,
// so it holds only as long as that vector lives unchanged.
const CtrlPlusInfo* find_description(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_name) {
    for (const auto& info : in_descriptions)
        if (info.name == in_name) return &info;
    return nullptr;
}

Outcome unknown_control(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_name) {
    std::vector<std::string> names;
    for (const auto& info : in_descriptions) names.push_back(info.name);
    return failure(ExitUnknownControl, "no control '" + in_name + "' on this channel; known controls: " +
                                           known_names(in_descriptions) + did_you_mean(in_name, names));
}

// The sizes are compared first because this form of std::equal reads as many characters from in_b
// as in_a has. The casts to unsigned char are needed because std::tolower is undefined for
// negative char values, which bytes above 127 can be.
bool same_but_case(const std::string& in_a, const std::string& in_b) {
    return in_a.size() == in_b.size() && std::equal(in_a.begin(), in_a.end(), in_b.begin(), [](char in_x, char in_y) {
               return std::tolower(static_cast<unsigned char>(in_x)) == std::tolower(static_cast<unsigned char>(in_y));
           });
}

// What an Int control takes, in words: its named values (as 'list' and the page show them)
// and the whole numbers of its range.
std::string int_choices(const CtrlPlusInfo& in_info) {
    std::string numbers = "a whole number";
    // A NaN bound means that side has no limit, so the range is worded only when both ends are
    // numbers in order. Bounds 0 and 3 give "a whole number from 0 to 3"; with either one NaN the
    // text stays "a whole number".
    if (!std::isnan(in_info.min[0]) && !std::isnan(in_info.max[0]) && in_info.min[0] <= in_info.max[0]) {
        numbers += " from " + std::to_string(static_cast<long long>(in_info.min[0])) + " to " +
                   std::to_string(static_cast<long long>(in_info.max[0]));
    }
    if (in_info.meta.options.empty()) return numbers;
    std::string names;
    for (const ControlOption& option : in_info.meta.options)
        names += (names.empty() ? "" : ", ") + option.name + " (" + std::to_string(option.value) + ")";
    // With the options Off (0) and On (1) and the range 0 to 1 this reads "one of Off (0), On (1),
    // or a whole number from 0 to 1".
    return "one of " + names + ", or " + numbers;
}

Outcome named_twice(const std::string& in_name) {
    return failure(ExitUsage, "control '" + in_name + "' is named twice; give each control once");
}

bool is_named(const std::vector<CtrlPlus>& in_changes, const std::string& in_name) {
    return std::any_of(in_changes.begin(), in_changes.end(), [&](const CtrlPlus& c) { return c.name == in_name; });
}

// One assignment; with in_ranged its value must lie in the range (or is clamped with in_clamp).
Outcome parse_one(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_assignment, bool in_ranged,
                  bool in_clamp, std::vector<CtrlPlus>* io_changes, std::vector<std::string>* out_clamped) {
    // The first '=' splits the assignment, so the value may hold more of them: "title=a=b" gives
    // the name "title" and the text "a=b". An assignment that begins with '=' has no name and is
    // refused, while "title=" goes on with an empty text.
    const size_t equals = in_assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        return failure(ExitUsage, "'" + in_assignment + "' is not an assignment; write NAME=VALUE, e.g. gain=0.5");
    }
    const std::string name = in_assignment.substr(0, equals);
    Outcome outcome = check_name_bytes(name);
    if (!outcome.ok()) return outcome;
    // The length is checked before the lookup, so an overlong name ends in ExitTooLong rather than
    // in ExitUnknownControl.
    if (name.size() > kMaxNameLength) {
        return failure(ExitTooLong, "control name '" + name + "' has " + std::to_string(name.size()) +
                                        " bytes, but names have at most " + std::to_string(kMaxNameLength) +
                                        "; use a name that 'dialtrove list' shows");
    }
    const CtrlPlusInfo* info = find_description(in_descriptions, name);
    if (info == nullptr) return unknown_control(in_descriptions, name);
    // Which of two values was meant is not for the tool to guess.
    if (is_named(*io_changes, name)) return named_twice(name);
    // Name and kind come from the description; the default number or text is what parse_value then
    // works on.
    CtrlPlus value = default_value(*info);
    std::string text = in_assignment.substr(equals + 1);
    // A named value of an Int control stands for its number.
    if (info->type == CtrlType::Int) {
        // The name is swapped for its number before parsing, so a named value passes the same
        // parse and range check as a typed one. With an option Fast of value 2, "mode=fast" goes
        // on as the text "2".
        for (const ControlOption& option : info->meta.options)
            if (same_but_case(option.name, text)) text = std::to_string(option.value);
    }
    outcome = parse_value(*info, text, &value);
    if (!outcome.ok() && info->type == CtrlType::Int && outcome.code == ExitBadValue) {
        // The hint names what this control takes, not every whole number an int can hold.
        const size_t hint = outcome.message.rfind("; give ");
        if (hint != std::string::npos) outcome.message = outcome.message.substr(0, hint) + "; give " + int_choices(*info);
    }
    if (!outcome.ok()) return outcome;
    bool clamped = false;
    // Without in_ranged the outcome is still the success of the parse, and clamped stays false.
    if (in_ranged) outcome = check_range(*info, in_clamp, &value, &clamped);
    if (!outcome.ok() && info->type == CtrlType::Int && !info->meta.options.empty())
        outcome.message += "; it takes " + int_choices(*info);
    if (!outcome.ok()) return outcome;
    // Both lists grow only after every check has passed, so a refused assignment leaves no trace
    // in either.
    if (clamped) out_clamped->push_back(name);
    io_changes->push_back(value);
    return success();
}

}  // namespace

Outcome check_name_bytes(const std::string& in_name) {
    if (in_name.find('\0') == std::string::npos) return success();
    return failure(ExitBadValue, "the control name '" + in_name + "' holds a NUL byte, which no control name can hold");
}

CtrlPlus default_value(const CtrlPlusInfo& in_info) {
    // Only name, text, kind and value are carried over; range and meta stay with the description.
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

std::vector<CtrlPlus> current_values(const std::vector<CtrlPlusInfo>& in_descriptions,
                                     const std::vector<CtrlPlus>& in_set_values) {
    // Starting from the defaults fixes the size and order of the result: a set value that matches
    // no description is dropped, and one of another kind leaves the default standing. The first
    // match wins where a name is set twice.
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

Outcome parse_assignments(const std::vector<CtrlPlusInfo>& in_descriptions,
                          const std::vector<std::string>& in_assignments, bool in_clamp,
                          std::vector<CtrlPlus>* out_changes, std::vector<std::string>* out_clamped) {
    // Gathered apart, so *out_changes stays untouched when a later assignment fails. The list also
    // lets parse_one see which names were given before. Names in out_clamped are added along the
    // way and mean something only after success.
    std::vector<CtrlPlus> changes;
    for (const auto& assignment : in_assignments) {
        const Outcome outcome = parse_one(in_descriptions, assignment, true, in_clamp, &changes, out_clamped);
        if (!outcome.ok()) return outcome;
    }
    *out_changes = changes;
    return success();
}

Outcome parse_reported(const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<std::string>& in_assignments,
                       std::vector<CtrlPlus>* out_changes) {
    std::vector<CtrlPlus> changes;
    // Stays empty, since parse_one clamps nothing without in_ranged; it is there to fill the
    // parameter.
    std::vector<std::string> clamped;
    for (const auto& assignment : in_assignments) {
        const Outcome outcome = parse_one(in_descriptions, assignment, false, false, &changes, &clamped);
        if (!outcome.ok()) return outcome;
    }
    *out_changes = changes;
    return success();
}

Outcome check_changes(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_source, bool in_clamp,
                      std::vector<CtrlPlus>* io_changes, std::vector<std::string>* out_clamped) {
    std::vector<CtrlPlus> checked;
    // Each change is copied because check_range may write a clamped value into it; *io_changes
    // keeps what the caller gave until the whole list has passed.
    for (CtrlPlus change : *io_changes) {
        const Outcome name = check_name_bytes(change.name);
        if (!name.ok()) return failure(name.code, in_source + ": " + name.message);
        const CtrlPlusInfo* info = find_description(in_descriptions, change.name);
        if (info == nullptr) {
            Outcome outcome = unknown_control(in_descriptions, change.name);
            outcome.message = in_source + ": " + outcome.message;
            return outcome;
        }
        // A name given twice here is ExitBadValue, not the ExitUsage of parse_one, because the
        // fault lies in the source and not in the command line.
        if (is_named(checked, change.name)) return failure(ExitBadValue, in_source + ": control '" + change.name +
                                                                             "' is named twice; give each control once");
        // The kinds must agree before the range check below, which measures the change against the
        // bounds of the published kind.
        if (info->type != change.type) {
            return failure(ExitBadValue, in_source + ": control '" + change.name + "' is a " +
                                             kind_label(change.type) + " there, but the channel publishes it as a " +
                                             kind_label(info->type) + "; give a value of that kind");
        }
        if (change.type == CtrlType::Text) {
            const Outcome outcome = check_text(change.name, change.text);
            if (!outcome.ok()) return failure(outcome.code, in_source + ": " + outcome.message);
        }
        bool clamped = false;
        Outcome outcome = check_range(*info, in_clamp, &change, &clamped);
        if (!outcome.ok()) {
            outcome.message = in_source + ": " + outcome.message;
            return outcome;
        }
        if (clamped) out_clamped->push_back(change.name);
        checked.push_back(change);
    }
    *io_changes = checked;
    return success();
}

Outcome check_restored_values(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_source,
                              bool in_clamp, std::vector<CtrlPlus>* io_values, std::vector<std::string>* out_clamped) {
    // A number that is none (NaN, saved as null) is what the channel held when it was saved:
    // restored as it is, while the components beside it are checked against the range. For the
    // check it stands in as its side's lower bound (or 0), which the range holds.
    std::vector<std::vector<int>> not_numbers(io_values->size());
    // not_numbers[v] lists the components of value v that were NaN. With a lower bound of 0 on
    // each side, (NaN, 0.5) is checked as (0, 0.5) and becomes (NaN, 0.5) again after the check.
    for (size_t v = 0; v < io_values->size(); ++v) {
        CtrlPlus& value = (*io_values)[v];
        if (value.type == CtrlType::Text || value.type == CtrlType::Color) continue;
        const CtrlPlusInfo* info = find_description(in_descriptions, value.name);
        for (int i = 0; i < component_count(value.type); ++i) {
            if (!std::isnan(value.value[i])) continue;
            not_numbers[v].push_back(i);
            // An unknown name is not reported here: 0 stands in, and check_changes then refuses
            // the name with its own message.
            const float low = info != nullptr ? info->min[i] : 0.0f;
            value.value[i] = std::isnan(low) ? 0.0f : low;
        }
    }
    // The names are noted before the check, because check_changes replaces the list that they are
    // compared with afterwards.
    std::vector<std::string> names;
    for (const CtrlPlus& value : *io_values) names.push_back(value.name);
    const Outcome outcome = check_changes(in_descriptions, in_source, in_clamp, io_values, out_clamped);
    if (!outcome.ok()) return outcome;
    // The NaNs go back by position, so this must come before the events are erased: each removal
    // moves the later values forward, away from their entries in not_numbers.
    for (size_t v = 0; v < io_values->size() && v < names.size(); ++v) {
        CtrlPlus& value = (*io_values)[v];
        if (value.name != names[v]) continue;  // check_changes keeps the order; this is a guard
        for (int i : not_numbers[v]) value.value[i] = std::nanf("");
    }
    // Events are dropped only after the check, so an event with an unknown name or the wrong kind
    // still makes the restore fail. The remaining values keep their order.
    io_values->erase(std::remove_if(io_values->begin(), io_values->end(),
                                    [](const CtrlPlus& in_value) { return in_value.type == CtrlType::Event; }),
                     io_values->end());
    return success();
}

Outcome refuse_read_only(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_channel,
                         const std::vector<CtrlPlus>& in_changes) {
    // The first read-only control ends the search. A name without a description is passed over, as
    // this function judges nothing but read-only.
    for (const CtrlPlus& change : in_changes) {
        const CtrlPlusInfo* info = find_description(in_descriptions, change.name);
        if (info == nullptr || !info->meta.read_only) continue;
        return failure(ExitReadOnly, "control '" + change.name + "' of channel '" + in_channel +
                                         "' is read-only: its program reports its value and takes none; "
                                         "set another control");
    }
    return success();
}

void leave_out_read_only(const std::vector<CtrlPlusInfo>& in_descriptions, std::vector<CtrlPlus>* io_values,
                         std::vector<std::string>* out_left_out) {
    std::vector<CtrlPlus> kept;
    for (CtrlPlus& value : *io_values) {
        const CtrlPlusInfo* info = find_description(in_descriptions, value.name);
        // A name without a description is kept, so that a check which runs later can still refuse
        // it. Both lists keep the order of the input.
        if (info != nullptr && info->meta.read_only) out_left_out->push_back(value.name);
        else kept.push_back(std::move(value));
    }
    *io_values = std::move(kept);
}

bool Reports::any() const { return std::find(reported.begin(), reported.end(), true) != reported.end(); }

std::vector<CtrlPlus> Reports::list() const {
    std::vector<CtrlPlus> out;
    // Relies on values and reported having the same length, which match_reports sets up with one
    // entry for each description.
    for (size_t i = 0; i < values.size(); ++i)
        if (reported[i]) out.push_back(values[i]);
    return out;
}

Reports match_reports(const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<CtrlPlus>& in_records) {
    Reports reports;
    // Descriptions without a report hold their default here, so an entry of values counts as a
    // report only where its flag in reported is true.
    reports.values = default_values(in_descriptions);
    reports.reported.assign(in_descriptions.size(), false);
    for (const CtrlPlus& record : in_records) {
        for (size_t i = 0; i < in_descriptions.size(); ++i) {
            if (in_descriptions[i].name != record.name || in_descriptions[i].type != record.type) continue;
            // Records are taken in turn, so a later record of the same control replaces an earlier
            // one.
            reports.values[i] = record;
            reports.reported[i] = true;
            break;
        }
    }
    return reports;
}

void ValueTracker::remember(const std::vector<CtrlPlus>& in_values) {
    // Merges by name: a control that in_values leaves out keeps the value remembered before.
    for (const auto& value : in_values) m_last[value.name] = value;
}

std::vector<CtrlPlus> ValueTracker::changes(const std::vector<CtrlPlus>& in_values) {
    std::vector<CtrlPlus> changed;
    for (const auto& value : in_values) {
        const auto last = m_last.find(value.name);
        // A control counts as unchanged only if it was seen before with the same kind and the same
        // value. On a fresh tracker every control is therefore a change, and so is one that was
        // published again under another kind.
        if (last != m_last.end() && last->second.type == value.type &&
            same_value(value.type, value.value, value.text, last->second.value, last->second.text))
            continue;
        changed.push_back(value);
        // Stored at once, so the next reading is compared with this one and the same change is not
        // told twice. Unchanged entries need no update.
        m_last[value.name] = value;
    }
    return changed;
}

std::string value_line(const CtrlPlus& in_value) {
    return escape_controls(in_value.name) + " = " + format_value(in_value.type, in_value.value, in_value.text);
}

std::string reported_line(const CtrlPlus& in_value) { return "reported: " + value_line(in_value); }

}  // namespace tool
}  // namespace dialtrove
