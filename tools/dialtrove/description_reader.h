// Reads a description file, as the library's writer makes it, into CtrlPlusInfo entries of
// all ten kinds. Every problem is reported with the file, the control and what is wrong.
#pragma once

#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

// Fails with ExitBadFile (missing, unreadable, not JSON, wrong shape) or ExitTooLong (a name of
// more than 15 or a text of more than 235 characters, which the channel would cut).
Outcome read_description_file(const std::string& in_path, std::vector<CtrlPlusInfo>* out_list);

}  // namespace tool
}  // namespace dialtrove
