// Working with a channel's controls by name: the values a controller starts from, the
// assignments of a set command, and the changes between two readings of the values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

// Names travel as C strings in the records, where a NUL byte would end them early: a name that
// holds one names no control (ExitBadValue).
Outcome check_name_bytes(const std::string& in_name);

CtrlPlus default_value(const CtrlPlusInfo& in_info);
std::vector<CtrlPlus> default_values(const std::vector<CtrlPlusInfo>& in_descriptions);

// One value per description, in its order: the one already set when its name and kind match,
// else the default.
std::vector<CtrlPlus> current_values(const std::vector<CtrlPlusInfo>& in_descriptions,
                                     const std::vector<CtrlPlus>& in_set_values);

// Reads "NAME=VALUE" assignments into the changes they ask for, in their order. Each name must
// be published and named once; each value must parse and lie in range (or be clamped with
// in_clamp; the names of clamped controls go to out_clamped).
Outcome parse_assignments(const std::vector<CtrlPlusInfo>& in_descriptions,
                          const std::vector<std::string>& in_assignments, bool in_clamp,
                          std::vector<CtrlPlus>* out_changes, std::vector<std::string>* out_clamped);

// Reads "NAME=VALUE" lines of values a program reports it uses, as parse_assignments reads
// them but for the range: a report says what the program uses, inside the range or not.
Outcome parse_reported(const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<std::string>& in_assignments,
                       std::vector<CtrlPlus>* out_changes);

// Checks changes that come from elsewhere (a file) as set checks its assignments: each name
// published and named once, of the published kind, a text that fits, a value in range (or
// clamped with in_clamp, the names going to out_clamped). in_source names where they came from.
Outcome check_changes(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_source, bool in_clamp,
                      std::vector<CtrlPlus>* io_changes, std::vector<std::string>* out_clamped);

// Checks values that restore a state (a file, a preset) as check_changes does, then leaves the
// events out of *io_values: an event is a trigger, and restoring a state must not fire one.
Outcome check_restored_values(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_source,
                              bool in_clamp, std::vector<CtrlPlus>* io_values, std::vector<std::string>* out_clamped);

// Refuses changes that name a read-only control (meta.read_only: its program reports it and
// takes no value for it) with ExitReadOnly, naming the control and the channel.
Outcome refuse_read_only(const std::vector<CtrlPlusInfo>& in_descriptions, const std::string& in_channel,
                         const std::vector<CtrlPlus>& in_changes);

// Leaves the read-only controls out of values that restore a state (a saved file, a preset):
// such a file holds every control, and its monitors are not the program's to be told. Their
// names go to out_left_out.
void leave_out_read_only(const std::vector<CtrlPlusInfo>& in_descriptions, std::vector<CtrlPlus>* io_values,
                         std::vector<std::string>* out_left_out);

// What the publisher's program reports it uses now, one entry per description: values[i] holds
// a report where reported[i] is true.
struct Reports {
    std::vector<CtrlPlus> values;
    std::vector<bool> reported;
    bool any() const;
    // The values reported, in the descriptions' order.
    std::vector<CtrlPlus> list() const;
};

// Takes the reported records (in the order first reported) to the descriptions they name; a
// record of another kind than published is left out.
Reports match_reports(const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<CtrlPlus>& in_records);

// Remembers the last value of each control and tells which of a new reading changed.
class ValueTracker {
public:
    void remember(const std::vector<CtrlPlus>& in_values);
    // The entries of in_values that are new or differ from the last reading; remembers them.
    std::vector<CtrlPlus> changes(const std::vector<CtrlPlus>& in_values);

private:
    std::map<std::string, CtrlPlus> m_last;
};

// "reported: gain = 0.75", the line that shows a value the program reports.
std::string reported_line(const CtrlPlus& in_value);

// "gain = 0.75", the line that shows one value (control characters of the name escaped).
std::string value_line(const CtrlPlus& in_value);

}  // namespace tool
}  // namespace dialtrove
