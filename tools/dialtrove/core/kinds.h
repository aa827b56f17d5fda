// The control kinds as the tool sees them: the library's value rules (dialtrove_values.h) under
// the tool's names, so that the tool and its front ends share one kind table and one range rule.
#pragma once

#include "dialtrove_values.h"

namespace dialtrove {
namespace tool {

using dialtrove::color_bytes;
using dialtrove::component_count;
using dialtrove::has_range;
using dialtrove::is_flag_kind;
using dialtrove::is_known_kind;
using dialtrove::is_vector_kind;
using dialtrove::kind_from_name;
using dialtrove::kind_label;
using dialtrove::kind_name;
using dialtrove::kind_names;
using dialtrove::same_value;

}  // namespace tool
}  // namespace dialtrove
