// The save format: a description file in the library's format whose DEFAULTs are the values a
// channel had, so that 'dialtrove publish --from' and a tuned program's own description reader
// start from them. Reading also accepts what 'get --json' prints.
#pragma once

#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

// The channel's descriptions with each DEFAULT replaced by the value set (where one is set with
// the same name and kind). Events keep their default: an event is a trigger, not a setting, so
// a saved file never fires one when it is loaded.
std::vector<CtrlPlusInfo> saved_entries(const std::vector<CtrlPlusInfo>& in_descriptions,
                                        const std::vector<CtrlPlus>& in_values);

// Writes entries in the save format: to in_path whole or not at all (a temporary file renamed
// over it), or to standard output for "-". ExitBadFile when it cannot be written.
Outcome write_save_file(const std::string& in_path, const std::vector<CtrlPlusInfo>& in_entries);

// Reads the values a file gives, in its order: a save file (any description file: its DEFAULTs)
// or an array of {"name", "kind", "value"} as 'get --json' prints it. ExitBadFile, with the
// file and the reason, when it is neither.
Outcome read_values_file(const std::string& in_path, std::vector<CtrlPlus>* out_values);

// The same from a document already in memory; in_source names it in messages.
Outcome read_values_text(const std::string& in_text, const std::string& in_source, std::vector<CtrlPlus>* out_values);

}  // namespace tool
}  // namespace dialtrove
