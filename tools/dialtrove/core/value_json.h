// Values and descriptions as JSON for scripts, written with RapidJSON: numbers as numbers,
// flags as true/false, vectors and colours as arrays (Color as four integers 0 to 255).
#pragma once

#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "channel_list.h"
#include "controls.h"
#include "dialtrove.h"

namespace dialtrove {
namespace tool {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void write_value_json(JsonWriter& io_writer, uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text);

// One object per control: {"name", "kind", "value"}.
std::string value_json(const CtrlPlus& in_value);
// An array of such objects.
std::string values_json(const std::vector<CtrlPlus>& in_values);
// 'get --json': values_json's objects, each also with "reported" (the value the program
// reports, where it reports one) and "read_only": true (where the description says so).
std::string values_json(const std::vector<CtrlPlus>& in_values, const std::vector<CtrlPlusInfo>& in_descriptions,
                        const Reports& in_reports);
// {"name", "kind", "reported"}: one value the program reports.
std::string reported_json(const CtrlPlus& in_value);
// {"name": "jump", "kind": "event", "fired": true}: one fire of an event.
std::string fired_json(const std::string& in_event);
// An array of {"name", "kind", "default", "min", "max"}; min and max are null without a range.
std::string descriptions_json(const std::vector<CtrlPlusInfo>& in_descriptions);
// An array of {"name", "capacity_min", "capacity_max", "controls", "values_set", "live"}.
std::string channels_json(const std::vector<ChannelEntry>& in_channels);
// {"presets": ["warm", ...]}: a channel's preset names, as 'preset list --json' and serve's API
// give them.
std::string presets_json(const std::vector<std::string>& in_names);

}  // namespace tool
}  // namespace dialtrove
