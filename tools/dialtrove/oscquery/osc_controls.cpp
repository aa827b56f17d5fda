/*
 * Translates a channel's controls to and from OSC, and describes them as the JSON tree that
 * OSCQuery serves. build_namespace() hangs one node per control under its channel and groups,
 * find_node() picks a node by path and json_text() prints it. Arguments that arrive go through
 * value_from_arguments(), which checks them against the control's kind, while value_arguments()
 * and plain_arguments() make the ones to send. osc_type_tags() ties the two halves together: it
 * gives a node's TYPE and the number of entries in its per-argument attributes. Strings that may
 * not outlive the tree are copied into the document's allocator, so a finished tree does not
 * depend on the descriptions it was built from.
 */
#include "osc_controls.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "dialtrove_values.h"
#include "kinds.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// Ints travel in a float slot: beyond this they would not come back exact.
constexpr double kLargestExactInt = 16777216.0;

// Leaves *out_value alone when the argument is no number, but has already written it when the
// number is NaN or infinite: use it only after a true result.
bool finite_number(const osc::Argument& in_argument, double* out_value) {
    if (!in_argument.is_number()) return false;
    *out_value = in_argument.as_number();
    return std::isfinite(*out_value);
}

// Judges the value and not the tag, so a float 3.0 passes and 3.5 does not. Both bounds are
// included. The finite check comes first because infinity equals its own floor.
bool whole_number(const osc::Argument& in_argument, double in_low, double in_high, double* out_value) {
    return finite_number(in_argument, out_value) && std::floor(*out_value) == *out_value && *out_value >= in_low &&
           *out_value <= in_high;
}

std::string hex_color(const ValueSlot& in_slot) {
    const uint8_t* bytes = color_bytes(in_slot);
    // '#', eight hex digits and the closing NUL make exactly 10. Bytes 255, 128, 0, 255 print as
    // "#FF8000FF".
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// A name to look up, not copied.
Value key_of(const std::string& in_name) { return Value(rapidjson::StringRef(in_name.c_str(), in_name.size())); }

// Copies the text into the document's allocator, so the node stays valid after in_text is gone;
// key_of() is for lookups only.
Value string_value(const std::string& in_text, Allocator& io_allocator) {
    return Value(in_text.c_str(), static_cast<rapidjson::SizeType>(in_text.size()), io_allocator);
}

// A float as JSON: the double nearest to the float's shortest round-trip text, which the
// writer prints as that text (0.2, not the float's full expansion 0.20000000298023224).
Value number_value(uint32_t in_type, float in_number) {
    // A null keeps the tree printable: RapidJSON's writer stops at a NaN or an infinity by
    // default, which would cut the text short.
    if (!std::isfinite(in_number)) return Value();  // JSON has no NaN
    // The bound is 2 to the 31st, since converting a larger float to int32_t is undefined. An Int
    // beyond it is written as a double instead.
    if (in_type == CtrlType::Int && std::fabs(in_number) < 2147483648.0f) return Value(static_cast<int32_t>(in_number));
    const std::string text = dialtrove::format_float(in_number);
    // Starts as the float's exact value, which stays in place if from_chars cannot read the text.
    double shortest = static_cast<double>(in_number);
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    return Value(shortest);
}

// One entry per argument of the control's type tags, each a copy of in_value.
template <typename Make>
Value per_argument(uint32_t in_type, Make in_make, Allocator& io_allocator) {
    // in_make runs once per entry because PushBack moves its value out and leaves a null behind. A
    // Vec3f gets three entries; a kind without type tags gets an empty array.
    Value array(rapidjson::kArrayType);
    for (size_t i = 0; i < osc_type_tags(in_type).size(); ++i) array.PushBack(in_make(), io_allocator);
    return array;
}

// Builds VALUE in the order of the type tags. A Bool is on only above zero, the same test
// value_arguments() uses, so the JSON and the OSC message agree. An Event yields an empty array.
Value value_array(const CtrlPlus& in_value, Allocator& io_allocator) {
    Value array(rapidjson::kArrayType);
    const uint32_t type = in_value.type;
    if (type == CtrlType::Bool) {
        array.PushBack(in_value.value[0] > 0.0f, io_allocator);
    } else if (type == CtrlType::Text) {
        array.PushBack(string_value(in_value.text, io_allocator), io_allocator);
    } else if (type == CtrlType::Color) {
        array.PushBack(string_value(hex_color(in_value.value), io_allocator), io_allocator);
    } else if (type != CtrlType::Event) {
        for (int i = 0; i < component_count(type); ++i)
            array.PushBack(number_value(type, in_value.value[static_cast<size_t>(i)]), io_allocator);
    }
    return array;
}

// RANGE and CLIPMODE, one entry per argument, for the numeric kinds with a range. A bound that
// is no number does not limit its side.
void add_range(const CtrlPlusInfo& in_info, Value* io_node, Allocator& io_allocator) {
    const uint32_t type = in_info.type;
    const bool numeric = type == CtrlType::Float || type == CtrlType::Int || is_vector_kind(type);
    if (!numeric) return;
    const bool ranged = has_range(in_info);
    Value ranges(rapidjson::kArrayType);
    Value clipmodes(rapidjson::kArrayType);
    // Each component is judged by itself. With has_range() true, a Vec2f of min (0, NaN) and max
    // (1, 5) gives RANGE [{MIN 0, MAX 1}, {MAX 5}] and CLIPMODE ["both", "high"].
    for (int i = 0; i < component_count(type); ++i) {
        const float low = in_info.min[static_cast<size_t>(i)];
        const float high = in_info.max[static_cast<size_t>(i)];
        const bool has_low = ranged && !std::isnan(low);
        const bool has_high = ranged && !std::isnan(high);
        Value range(rapidjson::kObjectType);
        if (has_low) range.AddMember("MIN", number_value(type, low), io_allocator);
        if (has_high) range.AddMember("MAX", number_value(type, high), io_allocator);
        // The option values are listed in the order of meta.options, which control_node() also
        // uses for OPTIONS, so a name and its value share an index.
        if (type == CtrlType::Int && !in_info.meta.options.empty()) {
            Value values(rapidjson::kArrayType);
            for (const auto& option : in_info.meta.options) values.PushBack(option.value, io_allocator);
            range.AddMember("VALS", values, io_allocator);
        }
        // When the control is ranged, even an empty object is pushed, so that entry i still
        // belongs to argument i. An Int with options but no range gets an entry holding VALS
        // alone.
        if (ranged || range.MemberCount() > 0) ranges.PushBack(range, io_allocator);
        const char* mode = has_low && has_high ? "both" : has_low ? "low" : has_high ? "high" : "none";
        clipmodes.PushBack(Value(rapidjson::StringRef(mode)), io_allocator);
    }
    // RANGE is left out when there is nothing to tell, but CLIPMODE is written for each numeric
    // control, as "none" where no bound holds.
    if (!ranges.Empty()) io_node->AddMember("RANGE", ranges, io_allocator);
    io_node->AddMember("CLIPMODE", clipmodes, io_allocator);
}

// The extended types of the proposal's list that a kind is: colorf's four floats are a colour.
Value extended_type(uint32_t in_type, Allocator& io_allocator) {
    // Stays empty for the other kinds, and control_node() then leaves the attribute out.
    Value array(rapidjson::kArrayType);
    if (in_type == CtrlType::Colorf) {
        for (const char* part : {"color.rgb.r", "color.rgb.g", "color.rgb.b", "color.rgb.a"})
            array.PushBack(Value(rapidjson::StringRef(part)), io_allocator);
    }
    return array;
}

// Builds the complete node of one control, detached from the tree; build_namespace() puts it in
// place. Optional attributes are added only when the metadata has something for them. AddMember
// moves each value in, so a local such as tags or names is null afterwards.
Value control_node(const std::string& in_channel, const CtrlPlusInfo& in_info, const CtrlPlus& in_value,
                   Allocator& io_allocator) {
    const ControlMeta& meta = in_info.meta;
    const uint32_t type = in_info.type;
    Value node(rapidjson::kObjectType);
    node.AddMember("FULL_PATH", string_value(control_path(in_channel, in_info), io_allocator), io_allocator);
    node.AddMember("TYPE", string_value(osc_type_tags(type), io_allocator), io_allocator);
    // Events are triggers: they can be sent, but have no value to read. A control the publisher
    // reports can only be read.
    const int access = type == CtrlType::Event ? 2 : meta.read_only ? 1 : 3;
    // 1 is read, 2 is write and 3 is both; containers carry 0. The kind is tested first, so an
    // Event gets 2 even when its metadata says read_only.
    node.AddMember("ACCESS", access, io_allocator);
    if (type != CtrlType::Event) node.AddMember("VALUE", value_array(in_value, io_allocator), io_allocator);
    add_range(in_info, &node, io_allocator);
    // The kind's name tells apart what the type tags do not (vec4f and colorf, a bool and an
    // event's trigger), so that a client can filter by it.
    Value tags(rapidjson::kArrayType);
    // StringRef must not get a null pointer, so a kind without a name leaves TAGS empty. The name
    // is referenced, not copied, and has to live as long as the document.
    if (kind_name(type) != nullptr) tags.PushBack(Value(rapidjson::StringRef(kind_name(type))), io_allocator);
    node.AddMember("TAGS", tags, io_allocator);
    Value extended = extended_type(type, io_allocator);
    if (!extended.Empty()) node.AddMember("EXTENDED_TYPE", extended, io_allocator);
    // OSCQuery has no label: a control without a description is described by its label.
    const std::string& description = meta.description.empty() ? meta.label : meta.description;
    if (!description.empty()) node.AddMember("DESCRIPTION", string_value(description, io_allocator), io_allocator);
    // An Event does have a type tag, I, but no value that a unit could measure.
    if (!meta.unit.empty() && type != CtrlType::Event) {
        node.AddMember("UNIT", per_argument(type, [&] { return string_value(meta.unit, io_allocator); }, io_allocator),
                       io_allocator);
    }
    // The extension attributes, named in HOST_INFO's EXTENSIONS.
    if (!meta.label.empty()) node.AddMember("LABEL", string_value(meta.label, io_allocator), io_allocator);
    const bool numeric = type == CtrlType::Float || type == CtrlType::Int || is_vector_kind(type);
    // A step of 0 means that none is set. The one step is repeated for each component.
    if (meta.step != 0.0f && numeric) {
        node.AddMember("STEP", per_argument(type, [&] { return number_value(type, meta.step); }, io_allocator),
                       io_allocator);
    }
    std::string group;
    // Rebuilt from its parts rather than copied, so that a group written as "/lens//blur/" reads
    // "lens/blur", just as it appears in FULL_PATH.
    for (const auto& part : group_parts(meta.group)) group += (group.empty() ? "" : "/") + part;
    if (!group.empty()) node.AddMember("GROUP", string_value(group, io_allocator), io_allocator);
    if (type == CtrlType::Int && !meta.options.empty()) {
        Value names(rapidjson::kArrayType);
        for (const auto& option : meta.options) names.PushBack(string_value(option.name, io_allocator), io_allocator);
        node.AddMember("OPTIONS", names, io_allocator);
    }
    return node;
}

// The container in_name inside io_node, made when it is not there: CONTENTS is added to
// io_node when it has none (a control and a group may share a name: the node is both).
Value& child_container(Value& io_node, const std::string& in_name, const std::string& in_path,
                       Allocator& io_allocator) {
    if (!io_node.HasMember("CONTENTS")) io_node.AddMember("CONTENTS", Value(rapidjson::kObjectType), io_allocator);
    // Taken only after the AddMember above, which may move the members of io_node and leave an
    // earlier reference dangling.
    Value& contents = io_node["CONTENTS"];
    const auto found = contents.FindMember(key_of(in_name));
    if (found != contents.MemberEnd()) return found->value;
    Value container(rapidjson::kObjectType);
    container.AddMember("FULL_PATH", string_value(in_path, io_allocator), io_allocator);
    container.AddMember("ACCESS", 0, io_allocator);
    contents.AddMember(string_value(in_name, io_allocator), container, io_allocator);
    // AddMember appends, so the new container is the last member; the local one was moved from and
    // is null. The reference holds until another member is added to the same CONTENTS, which may
    // move them.
    return (contents.MemberEnd() - 1)->value;
}

}  // namespace

// One character per OSC argument, and per_argument() counts on that. A Bool is "T" here whatever
// its value; a message carries T or F. An unknown kind gives an empty string.
std::string osc_type_tags(uint32_t in_type) {
    switch (in_type) {
    case CtrlType::Bool: return "T";
    case CtrlType::Event: return "I";
    case CtrlType::Float: return "f";
    case CtrlType::Int: return "i";
    case CtrlType::Text: return "s";
    case CtrlType::Vec2f: return "ff";
    case CtrlType::Vec3f: return "fff";
    case CtrlType::Vec4f:
    case CtrlType::Colorf: return "ffff";
    case CtrlType::Color: return "r";
    default: return "";
    }
}

// Makes the arguments that carry the control's present value, in the number osc_type_tags() gives
// for its kind. Only the tag of a Bool can differ: it is F when the control is off.
std::vector<osc::Argument> value_arguments(const CtrlPlus& in_value) {
    std::vector<osc::Argument> arguments;
    const uint32_t type = in_value.type;
    if (type == CtrlType::Bool) {
        arguments.push_back(osc::Argument::flag(in_value.value[0] > 0.0f));
    } else if (type == CtrlType::Int) {
        const float number = in_value.value[0];
        // The comparison is false for NaN too, so NaN, the infinities and numbers too large for
        // int32_t are all sent as 0 instead of hitting an undefined conversion.
        arguments.push_back(osc::Argument::int32(std::fabs(number) < 2147483648.0f ? static_cast<int32_t>(number) : 0));
    } else if (type == CtrlType::Text) {
        arguments.push_back(osc::Argument::string(in_value.text));
    } else if (type == CtrlType::Color) {
        const uint8_t* bytes = color_bytes(in_value.value);
        arguments.push_back(osc::Argument::color(bytes[0], bytes[1], bytes[2], bytes[3]));
    } else if (type == CtrlType::Event) {
        arguments.push_back(osc::Argument::impulse());
    } else {
        for (int i = 0; i < component_count(type); ++i)
            arguments.push_back(osc::Argument::float32(in_value.value[static_cast<size_t>(i)]));
    }
    return arguments;
}

std::vector<osc::Argument> plain_arguments(const std::vector<osc::Argument>& in_arguments) {
    std::vector<osc::Argument> plain;
    for (const auto& argument : in_arguments) {
        if (argument.tag == 'T' || argument.tag == 'I') plain.push_back(osc::Argument::int32(1));
        else if (argument.tag == 'F') plain.push_back(osc::Argument::int32(0));
        else if (argument.tag == 'r' && argument.bytes.size() == 4) {
            // Goes through uint8_t because char may be signed: the byte 0xFF has to become 255,
            // not -1.
            for (const char byte : argument.bytes) plain.push_back(osc::Argument::int32(static_cast<uint8_t>(byte)));
        } else {
            plain.push_back(argument);
        }
    }
    return plain;
}

// Checks the arguments against the control's kind and builds the value in a local. *out_value is
// written only on Set and *out_error only on Refuse; Ignore touches neither. The limits enforced
// are those of the value's slot: the control's own min, max and read_only are not consulted here.
OscInput value_from_arguments(const CtrlPlusInfo& in_info, const std::vector<osc::Argument>& in_arguments,
                              CtrlPlus* out_value, std::string* out_error) {
    CtrlPlus value;
    value.name = in_info.name;
    value.type = in_info.type;
    const uint32_t type = in_info.type;
    const size_t count = in_arguments.size();
    // Writes the error and hands back Refuse, so each check can return it directly. For two
    // strings sent to a Float, the message ends in: takes one number (f), not the type tags ',ss'.
    const auto refuse = [&](const std::string& in_wanted) {
        std::string tags;
        for (const auto& argument : in_arguments) tags += argument.tag;
        *out_error = "control '" + in_info.name + "' is a " + kind_label(type) + " and takes " + in_wanted +
                     ", not the type tags '," + tags + "'";
        return OscInput::Refuse;
    };
    double number = 0.0;
    if (is_flag_kind(type)) {
        bool on = true;
        if (type == CtrlType::Event && (count == 0 || (count == 1 && in_arguments[0].tag == 'I'))) on = true;
        else if (count == 1 && (in_arguments[0].tag == 'T' || in_arguments[0].tag == 'F')) on = in_arguments[0].tag == 'T';
        else if (count == 1 && finite_number(in_arguments[0], &number)) on = number != 0.0;
        else return refuse(type == CtrlType::Event ? "no argument, I, T or a number" : "T or F (or a number)");
        // F or 0 is a valid message that asks for nothing, so it is no error: a button that sends
        // 1 when pressed and 0 when released fires the event once.
        if (type == CtrlType::Event && !on) return OscInput::Ignore;
        value.value[0] = on ? 1.0f : 0.0f;
    } else if (type == CtrlType::Float) {
        if (count != 1 || !finite_number(in_arguments[0], &number)) return refuse("one number (f)");
        value.value[0] = static_cast<float>(number);
        // Checked again after narrowing: 1e39 is finite as a double but becomes infinite as a
        // float.
        if (!std::isfinite(value.value[0])) return refuse("one number (f) within the float range");
    } else if (type == CtrlType::Int) {
        // 16777217 is refused because a float would store it as 16777216, and the sender's number
        // would change unnoticed.
        if (count != 1 || !whole_number(in_arguments[0], -kLargestExactInt, kLargestExactInt, &number))
            return refuse("one whole number (i) from -16777216 to 16777216");
        value.value[0] = static_cast<float>(number);
    } else if (type == CtrlType::Text) {
        if (count != 1 || (in_arguments[0].tag != 's' && in_arguments[0].tag != 'S')) return refuse("one string (s)");
        // The limit counts bytes, not characters, so text outside ASCII reaches it with fewer
        // characters.
        if (in_arguments[0].bytes.size() > kMaxTextLength) {
            *out_error = "the text for control '" + in_info.name + "' has " +
                         std::to_string(in_arguments[0].bytes.size()) + " bytes, but at most " +
                         std::to_string(kMaxTextLength) + " fit";
            return OscInput::Refuse;
        }
        value.text = in_arguments[0].bytes;
    } else if (type == CtrlType::Color) {
        // Points into value's own slot, so the writes below set the colour directly. A refusal at
        // the third number leaves only this local half filled.
        uint8_t* bytes = color_bytes(value.value);
        if (count == 1 && in_arguments[0].tag == 'r' && in_arguments[0].bytes.size() == 4) {
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(in_arguments[0].bytes[static_cast<size_t>(i)]);
        } else if (count == 4) {
            for (size_t i = 0; i < 4; ++i) {
                // The numbers are byte values, not fractions: 0.5 is refused, and 1.0 means 1 out
                // of 255.
                if (!whole_number(in_arguments[i], 0.0, 255.0, &number))
                    return refuse("one colour (r) or four whole numbers 0 to 255 (iiii)");
                bytes[i] = static_cast<uint8_t>(number);
            }
        } else {
            return refuse("one colour (r) or four whole numbers 0 to 255 (iiii)");
        }
    } else if (is_vector_kind(type)) {
        const size_t wanted = static_cast<size_t>(component_count(type));
        const std::string tags(wanted, 'f');
        // Too few and too many numbers are both refused; missing components are not filled in from
        // the current value.
        if (count != wanted) return refuse(std::to_string(wanted) + " numbers (" + tags + ")");
        for (size_t i = 0; i < wanted; ++i) {
            if (!finite_number(in_arguments[i], &number)) return refuse(std::to_string(wanted) + " numbers (" + tags + ")");
            value.value[i] = static_cast<float>(number);
            if (!std::isfinite(value.value[i])) return refuse(std::to_string(wanted) + " numbers within the float range");
        }
    } else {
        *out_error = "control '" + in_info.name + "' is of " + kind_label(type) + ", which OSC cannot set";
        return OscInput::Refuse;
    }
    *out_value = value;
    return OscInput::Set;
}

// Splits at '/' and drops empty parts, so "/lens//blur/" gives "lens" and "blur", and an empty
// group gives no parts at all. Since control_path(), the GROUP attribute and build_namespace() all
// use it, they agree on where a control sits.
std::vector<std::string> group_parts(const std::string& in_group) {
    std::vector<std::string> parts;
    // The last part ends at size(), which puts start at size() + 1 and ends the loop. For "a/b"
    // start goes 0, 2, 4.
    for (size_t start = 0; start <= in_group.size();) {
        size_t end = in_group.find('/', start);
        if (end == std::string::npos) end = in_group.size();
        if (end > start) parts.push_back(in_group.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Control gain of channel demo in group "lens/blur" is at /demo/lens/blur/gain. Without a group
// the result equals flat_control_path().
std::string control_path(const std::string& in_channel, const CtrlPlusInfo& in_info) {
    std::string path = "/" + in_channel;
    for (const auto& part : group_parts(in_info.meta.group)) path += "/" + part;
    return path + "/" + in_info.name;
}

std::string flat_control_path(const std::string& in_channel, const std::string& in_control) {
    return "/" + in_channel + "/" + in_control;
}

// Fills the document with the whole tree: the root, one container per channel, then the group
// containers and controls below. Channels and controls are added in the order given, and channels
// of the same name share one container.
void build_namespace(const std::vector<NamespaceChannel>& in_channels, rapidjson::Document* out_document) {
    rapidjson::Document& document = *out_document;
    // Drops whatever tree the document held, so pointers that find_node() returned from it are no
    // longer valid.
    document.SetObject();
    Allocator& allocator = document.GetAllocator();
    document.AddMember("FULL_PATH", "/", allocator);
    document.AddMember("ACCESS", 0, allocator);
    document.AddMember("DESCRIPTION", "Dialtrove channels", allocator);
    document.AddMember("CONTENTS", Value(rapidjson::kObjectType), allocator);
    for (const auto& channel : in_channels) {
        Value& channel_node = child_container(document, channel.name, "/" + channel.name, allocator);
        // A channel without controls still shows an empty CONTENTS, unlike a group, which exists
        // only because a control names it.
        if (!channel_node.HasMember("CONTENTS")) channel_node.AddMember("CONTENTS", Value(rapidjson::kObjectType), allocator);
        for (size_t i = 0; i < channel.descriptions.size(); ++i) {
            const CtrlPlusInfo& info = channel.descriptions[i];
            // Values pair with descriptions by index. When the list of values is shorter, the text
            // and value stored in the description stand in.
            const CtrlPlus value = i < channel.values.size() ? channel.values[i] : CtrlPlus{info.name, info.text, info.type, info.value};
            Value* parent = &channel_node;
            std::string path = "/" + channel.name;
            // Goes down one level per group part, making containers as needed, with path growing
            // alongside to become each container's FULL_PATH. parent stays valid because each step
            // adds members below it, not beside it.
            for (const auto& part : group_parts(info.meta.group)) {
                path += "/" + part;
                parent = &child_container(*parent, part, path, allocator);
            }
            Value node = control_node(channel.name, info, value, allocator);
            if (!parent->HasMember("CONTENTS")) parent->AddMember("CONTENTS", Value(rapidjson::kObjectType), allocator);
            Value& contents = (*parent)["CONTENTS"];
            const auto existing = contents.FindMember(key_of(info.name));
            if (existing == contents.MemberEnd()) {
                contents.AddMember(string_value(info.name, allocator), node, allocator);
            } else {
                // A group of the control's name came first: the container is the method too.
                for (auto member = node.MemberBegin(); member != node.MemberEnd(); ++member) {
                    if (!existing->value.HasMember(member->name))
                        existing->value.AddMember(member->name, member->value, allocator);
                }
            }
        }
    }
}

// Walks CONTENTS one path part at a time and returns null when a part is not there. The result
// points into in_root, so it lasts only while that tree is unchanged. For "/demo/gain" the parts
// are characters 1 to 4 and 6 to 9.
const rapidjson::Value* find_node(const rapidjson::Value& in_root, const std::string& in_path) {
    if (in_path.empty() || in_path[0] != '/') return nullptr;
    std::string path = in_path;
    // "/demo/" finds the same node as "/demo". The size test keeps "/" itself whole; the loop then
    // does not run and the root is returned.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    const rapidjson::Value* node = &in_root;
    for (size_t start = 1; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end == start) return nullptr;  // "//"
        const auto contents = node->FindMember("CONTENTS");
        // A control without children ends the walk here if the path goes on below it.
        if (contents == node->MemberEnd() || !contents->value.IsObject()) return nullptr;
        // Refers to the characters inside path without copying them, which is enough for the
        // lookup in this pass.
        const Value part(path.c_str() + start, static_cast<rapidjson::SizeType>(end - start));
        const auto child = contents->value.FindMember(part);
        if (child == contents->value.MemberEnd()) return nullptr;
        node = &child->value;
        start = end + 1;
    }
    return node;
}

// These names must match the attributes control_node() adds beyond the standard ones.
// is_known_attribute() reads the same list, so a name added here is recognised there too.
const std::vector<const char*>& extension_attributes() {
    static const std::vector<const char*> kExtensions = {"LABEL", "STEP", "GROUP", "OPTIONS"};
    return kExtensions;
}

// Compares exactly, upper case included. A known name need not be present in a node: CRITICAL is
// accepted although control_node() does not write it.
bool is_known_attribute(const std::string& in_name) {
    static const char* const kAttributes[] = {"FULL_PATH", "CONTENTS", "TYPE", "VALUE", "RANGE", "ACCESS",
                                              "CLIPMODE", "DESCRIPTION", "UNIT", "EXTENDED_TYPE", "TAGS", "CRITICAL"};
    for (const char* attribute : kAttributes)
        if (in_name == attribute) return true;
    for (const char* attribute : extension_attributes())
        if (in_name == attribute) return true;
    return false;
}

// Prints any part of the tree, from a single attribute's value to the whole document. The text is
// taken with its size and copied, as the buffer ends with this call.
std::string json_text(const rapidjson::Value& in_value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    in_value.Accept(writer);
    return utf8_json(std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace tool
}  // namespace dialtrove
