// Controls as OSC and OSCQuery see them: the type tags of each kind, a control's value as OSC
// arguments and back, and the OSCQuery namespace of the served channels as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "dialtrove.h"
#include "osc_codec.h"

namespace dialtrove {
namespace tool {

// The type tags a control's value travels with: "T" for bool (its value itself is T or F), "I"
// (OSC 1.1's impulse) for an event, "f", "i", "s", "ff", "fff", "ffff" (vec4f and colorf), "r"
// for color.
std::string osc_type_tags(uint32_t in_type);

// The arguments that carry a value, in the tags osc_type_tags names (a bool as T or F; an event,
// one pulse per fire, as I).
std::vector<osc::Argument> value_arguments(const CtrlPlus& in_value);

// The same arguments as numbers alone, for receivers that read no T, F, I or r (Pure Data's
// oscparse, liblo for r): T and F as i 1 and i 0, I as i 1, r as four i from 0 to 255.
std::vector<osc::Argument> plain_arguments(const std::vector<osc::Argument>& in_arguments);

// What a message's arguments mean for a control.
enum class OscInput {
    Set,     // *out_value holds the value to set (not yet checked against the range)
    Ignore,  // nothing to do: an event sent with F or 0 (a button let go)
    Refuse,  // the arguments do not fit the kind; *out_error says why
};
// Bool: T, F, or one number (not 0 is true). Event: no argument, I, T, or a number not 0 fires
// it. Float: one number. Int: one whole number. Text: one string. Vectors and colorf: their
// count of numbers. Color: one r, or four whole numbers 0 to 255 (rgba). A number is i, h, f or
// d; no number may be infinite or NaN.
OscInput value_from_arguments(const CtrlPlusInfo& in_info, const std::vector<osc::Argument>& in_arguments,
                              CtrlPlus* out_value, std::string* out_error);

// One served channel as the namespace shows it.
struct NamespaceChannel {
    std::string name;
    std::vector<CtrlPlusInfo> descriptions;
    std::vector<CtrlPlus> values;  // one per description
};

// The parts of a control's GROUP ("camera/lens" is camera, lens); empty parts are left out.
std::vector<std::string> group_parts(const std::string& in_group);

// A control's address in the tree: "/" + channel + "/" + each part of its group + "/" + name
// ("/game/camera/fov").
std::string control_path(const std::string& in_channel, const CtrlPlusInfo& in_info);
// The address without the group, "/" + channel + "/" + name: every control is also reached here.
std::string flat_control_path(const std::string& in_channel, const std::string& in_control);

// The whole namespace: the root container, one container per channel and per part of a group,
// one method per control with FULL_PATH, TYPE, ACCESS (3; 2 for an event, which has no VALUE; 1
// for a control whose meta.read_only is set), VALUE (the values given), RANGE (MIN and MAX where
// the description limits the values, VALS for the named options of an int), CLIPMODE, TAGS
// (the kind's name) and, for colorf, EXTENDED_TYPE; where the metadata gives them, DESCRIPTION
// (the description, or else the label), UNIT, and the extension attributes LABEL, STEP, GROUP and
// OPTIONS (the options' names, in the order of VALS). Numbers are the shortest text that reads
// back as the same float.
void build_namespace(const std::vector<NamespaceChannel>& in_channels, rapidjson::Document* out_document);

// The node at an OSCQuery path ("/", "/chan", "/chan/gain"; a trailing '/' is ignored), or null.
const rapidjson::Value* find_node(const rapidjson::Value& in_root, const std::string& in_path);

// The attributes beyond the proposal's that the namespace carries: LABEL, STEP, GROUP, OPTIONS.
const std::vector<const char*>& extension_attributes();

// True for the attributes this server knows (FULL_PATH, CONTENTS, TYPE, VALUE, RANGE, ACCESS,
// CLIPMODE, DESCRIPTION, UNIT, EXTENDED_TYPE, TAGS, CRITICAL, and the extension attributes).
bool is_known_attribute(const std::string& in_name);

// Serialises a JSON value.
std::string json_text(const rapidjson::Value& in_value);

}  // namespace tool
}  // namespace dialtrove
