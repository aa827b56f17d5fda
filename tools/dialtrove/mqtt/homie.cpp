/*
 * Maps control descriptions and values to the forms of the Homie convention and reads them back,
 * holding no state between calls. describe_device first settles the ids, kind by kind and node by
 * node, then writes the description document twice, because its version is made from its own text.
 * homie_payload and parse_homie_payload are the two directions for values, with a branch per
 * control type. Both lean on uses_options, as datatype and format_of do, so what the document
 * announces and what the topics carry stay in step.
 */
#include "homie.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_input.h"
#include "kinds.h"
#include "value_text.h"
#include "wording.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {
namespace mqtt {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Ints travel as floats; the tool's own text of them is the whole number.
std::string int_text(float in_value) { return format_value(CtrlType::Int, ValueSlot{in_value}, std::string()); }

// Bounds, steps and values are all held as floats, so the control's type decides the text: an Int
// must not announce a bound or step with decimals under the datatype "integer".
std::string number_text(uint32_t in_type, float in_value) {
    return in_type == CtrlType::Int ? int_text(in_value) : format_float(in_value);
}

// The single test for treating an Int as an enum. Datatype, format and both payload directions
// must go by it, or the document would promise names while the topics carry numbers. One unusable
// name turns the whole control into an integer, so the list is never announced in part.
bool uses_options(const CtrlPlusInfo& in_info) {
    if (in_info.type != CtrlType::Int || in_info.meta.options.empty()) return false;
    // An enum's payloads are its names, listed with commas: a name that holds one cannot be
    // listed, so such a control stays an integer.
    for (const ControlOption& option : in_info.meta.options)
        if (option.name.empty() || option.name.find(',') != std::string::npos) return false;
    return true;
}

// The text serves twice: in the description document and in the error line that bad_payload
// writes.
const char* datatype(const CtrlPlusInfo& in_info) {
    switch (in_info.type) {
        case CtrlType::Bool:
        case CtrlType::Event: return "boolean";
        case CtrlType::Float: return "float";
        case CtrlType::Int: return uses_options(in_info) ? "enum" : "integer";
        case CtrlType::Text: return "string";
        case CtrlType::Color:
        case CtrlType::Colorf: return "color";
        default: return "json";  // the vectors: a JSON array of numbers
    }
}

// The "format" of a property, or empty for none: "MIN:MAX[:STEP]" for numbers (a side without a
// bound left empty), the option names for an enum, "rgb" for colours, a JSON schema for vectors.
std::string format_of(const CtrlPlusInfo& in_info) {
    // An Int whose options cannot be listed takes this branch too and is described by its range.
    if (in_info.type == CtrlType::Float || (in_info.type == CtrlType::Int && !uses_options(in_info))) {
        std::string low, high;
        if (has_range(in_info)) {
            // A NaN bound counts as no bound and leaves its side empty, so an Int with minimum 0
            // and a NaN maximum gives "0:".
            if (!std::isnan(in_info.min[0])) low = number_text(in_info.type, in_info.min[0]);
            if (!std::isnan(in_info.max[0])) high = number_text(in_info.type, in_info.max[0]);
        }
        const bool step = in_info.meta.step > 0.0f;
        // Without this return a control with neither bounds nor step would announce a bare ":". A
        // step alone still needs both empty sides: an Int with step 5 gives "::5".
        if (low.empty() && high.empty() && !step) return std::string();
        std::string text = low + ":" + high;
        if (step) text += ":" + number_text(in_info.type, in_info.meta.step);
        return text;
    }
    if (uses_options(in_info)) {
        std::string text;
        std::set<std::string> seen;
        for (const ControlOption& option : in_info.meta.options) {
            // A name shared by several options is listed once, at its first place. Reading a
            // payload also stops at the first option of that name.
            if (!seen.insert(option.name).second) continue;
            if (!text.empty()) text += ",";
            text += option.name;
        }
        return text;
    }
    if (in_info.type == CtrlType::Color || in_info.type == CtrlType::Colorf) return "rgb";
    if (is_vector_kind(in_info.type)) {
        // The same count as both minimum and maximum fixes the array's length, which is also the
        // length parse_homie_payload insists on.
        const std::string count = std::to_string(component_count(in_info.type));
        return "{\"type\":\"array\",\"items\":{\"type\":\"number\"},\"minItems\":" + count + ",\"maxItems\":" + count + "}";
    }
    return std::string();
}

// Gives each text an id of its own among those given before: "gain", "gain-2", ...
std::string unique_id(const std::string& in_text, std::set<std::string>* io_taken) {
    const std::string base = homie_id(in_text);
    std::string id = base;
    // The insert both tests and reserves an id, so the loop ends at the first free one. Suffixed
    // ids are reserved as well: after two controls "gain", a third named "gain-2" finds its id
    // taken and becomes "gain-2-2".
    for (int n = 2; !io_taken->insert(id).second; ++n) id = base + "-" + std::to_string(n);
    return id;
}

// Not for secrecy, only to tell one document from another. Changing either constant changes the
// version of every device, even where its controls stay the same.
uint64_t fnv1a(const std::string& in_text) {
    uint64_t hash = 1469598103934665603ull;
    // Bytes are taken as unsigned, so one above 0x7F is not sign-extended and the hash does not
    // depend on how the platform treats char. The product wraps modulo 2^64, which is well defined
    // for unsigned integers.
    for (unsigned char byte : in_text) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

uint8_t color_byte(float in_value) {
    // Written as a negated comparison so that NaN gives 0 as well and never reaches lround. Values
    // from 1 up are cut to 255; between them 0.5 becomes 127.5 and rounds to 128.
    if (!(in_value > 0.0f)) return 0;
    if (in_value >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(in_value * 255.0f));
}

Outcome bad_payload(const CtrlPlusInfo& in_info, const std::string& in_payload, const std::string& in_hint) {
    // A payload can be of any length, so the message quotes at most 40 bytes of it, and control
    // characters are escaped to keep them out of the output.
    std::string shown = in_payload.size() > 40 ? in_payload.substr(0, 40) + "..." : in_payload;
    return failure(ExitBadValue, "'" + escape_controls(shown, true) + "' is not a valid " + datatype(in_info) +
                                     " payload for control '" + in_info.name + "'; " + in_hint);
}

// "rgb,R,G,B" with each part a whole number 0 to 255.
bool parse_rgb(const std::string& in_payload, int out_rgb[3]) {
    // Comparing four characters is fine for shorter payloads too: compare takes what is there and
    // finds it unequal.
    if (in_payload.compare(0, 4, "rgb,") != 0) return false;
    size_t at = 4;
    for (int i = 0; i < 3; ++i) {
        size_t end = in_payload.find(',', at);
        // The first two parts must end at a comma and the last must not. "rgb,1,2" fails at the
        // second part and "rgb,1,2,3,4" at the third.
        if ((i < 2) != (end != std::string::npos)) return false;
        if (end == std::string::npos) end = in_payload.size();
        const std::string part = in_payload.substr(at, end - at);
        // Checking for one to three digits first keeps stoi from throwing, since the largest
        // number left is 999. It also refuses signs and spaces, while leading zeros as in "007"
        // pass.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        out_rgb[i] = std::stoi(part);
        if (out_rgb[i] > 255) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

std::string homie_id(const std::string& in_text) {
    std::string id;
    // A dash is only remembered here and written when the next letter or digit comes. That folds a
    // run of other bytes into one dash and leaves none at either end: " Main / Gain (dB)" gives
    // "main-gain-db". Each byte of a non-ASCII character counts as such a separator.
    bool dash = false;
    for (unsigned char c : in_text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !id.empty()) id += '-';
            dash = false;
            id += static_cast<char>(c);
        } else {
            dash = true;
        }
    }
    return id.empty() ? "x" : id;
}

bool is_utf8(const std::string& in_bytes) {
    size_t i = 0;
    while (i < in_bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(in_bytes[i]);
        size_t length = 1;
        uint32_t code = c;
        if (c >= 0x80) {
            // The lead byte gives the length and its low bits start the code point. C0 and C1 are
            // left out because they could only begin overlong forms, and bytes above F4 because
            // they would pass 0x10FFFF; a lone continuation byte is refused here as well.
            if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F;
            else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F;
            else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07;
            else return false;
            // A sequence cut off by the end of the text is refused before its missing bytes are
            // read.
            if (i + length > in_bytes.size()) return false;
            for (size_t k = 1; k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(in_bytes[i + k]);
                if ((next & 0xC0) != 0x80) return false;
                code = (code << 6) | (next & 0x3F);
            }
            // Indexed by sequence length: the smallest code point that needs that many bytes. E0
            // 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 decodes to
            // 0xD800 and is refused as a surrogate.
            const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        }
        i += length;
    }
    return true;
}

// The index also fits the descriptions the device was made from, since describe_device adds one
// property for each of them in order. Ids are unique within a node, so at most one property can
// match.
int HomieDevice::find(const std::string& in_node, const std::string& in_property) const {
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].node == in_node && properties[i].property == in_property) return static_cast<int>(i);
    return -1;
}

// Ids are settled in a first pass over all controls, because the document lists properties node by
// node while the controls of different groups may come mixed. The ids depend on the order of the
// descriptions: moving two controls whose names fold to one id swaps which of them gets the "-2".
HomieDevice describe_device(const std::string& in_id, const std::string& in_name,
                            const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<bool>& in_read_only) {
    HomieDevice device;
    device.id = in_id;

    // Nodes in the order their first control comes; group paths that fold to one id share it.
    std::vector<std::string> node_order;
    // The friendly name is that of the first group seen for the id. With "Osc 1" before "osc/1"
    // both share node "osc-1", which is shown as "Osc 1". A group called "Controls" shares the
    // node of the ungrouped controls in the same way.
    std::map<std::string, std::string> node_names;
    // Property ids taken so far, kept per node, so controls of the same name in two nodes both
    // keep the plain id.
    std::map<std::string, std::set<std::string>> taken;
    for (size_t i = 0; i < in_descriptions.size(); ++i) {
        const CtrlPlusInfo& info = in_descriptions[i];
        HomieProperty property;
        property.node = info.meta.group.empty() ? kTopNode : homie_id(info.meta.group);
        if (node_names.emplace(property.node, info.meta.group.empty() ? "Controls" : info.meta.group).second)
            node_order.push_back(property.node);
        property.property = unique_id(info.name, &taken[property.node]);
        // Either mark makes the control read-only. A list shorter than the descriptions is
        // allowed; the controls beyond its end then go by their metadata alone.
        property.settable = !(i < in_read_only.size() && in_read_only[i]) && !info.meta.read_only;
        property.retained = info.type != CtrlType::Event;
        device.properties.push_back(property);
    }

    // Writes the whole document around the given version. Nothing else may vary between two calls,
    // since the version is a hash of the text from the first.
    auto write = [&](int64_t in_version) {
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        writer.StartObject();
        writer.Key("homie");
        writer.String("5.0");
        writer.Key("version");
        writer.Int64(in_version);
        writer.Key("name");
        writer.String(in_name.c_str());
        writer.Key("type");
        writer.String("dialtrove-channel");
        writer.Key("nodes");
        writer.StartObject();
        for (const std::string& node : node_order) {
            writer.Key(node.c_str());
            writer.StartObject();
            writer.Key("name");
            writer.String(node_names[node].c_str());
            writer.Key("type");
            writer.String("dialtrove-group");
            writer.Key("properties");
            writer.StartObject();
            // Goes through all controls again for each node and keeps those that belong to it, so
            // properties stay in the order of the descriptions. Index i means the same control in
            // both lists.
            for (size_t i = 0; i < in_descriptions.size(); ++i) {
                const HomieProperty& property = device.properties[i];
                if (property.node != node) continue;
                const CtrlPlusInfo& info = in_descriptions[i];
                writer.Key(property.property.c_str());
                writer.StartObject();
                writer.Key("name");
                writer.String((info.meta.label.empty() ? info.name : info.meta.label).c_str());
                writer.Key("datatype");
                writer.String(datatype(info));
                const std::string format = format_of(info);
                if (!format.empty()) {
                    writer.Key("format");
                    writer.String(format.c_str());
                }
                writer.Key("settable");
                writer.Bool(property.settable);
                // Retained is the convention's default, so only an event has to state otherwise.
                if (!property.retained) {
                    writer.Key("retained");
                    writer.Bool(false);
                }
                if (!info.meta.unit.empty()) {
                    writer.Key("unit");
                    writer.String(info.meta.unit.c_str());
                }
                writer.EndObject();
            }
            writer.EndObject();
            writer.EndObject();
        }
        writer.EndObject();
        writer.EndObject();
        return utf8_json(std::string(buffer.GetString(), buffer.GetSize()));
    };
    // The version follows the document: the same descriptions give the same version in every
    // run, other descriptions another one. 53 bits, so that every JSON reader holds it exactly.
    device.version = static_cast<int64_t>(fnv1a(write(0)) & ((1ull << 53) - 1));
    // The hash was taken over the text with version 0, as a document cannot contain its own hash.
    // This second text differs from that one only in the version number.
    device.description = write(device.version);
    return device;
}

std::string homie_payload(const CtrlPlusInfo& in_info, const CtrlPlus& in_value) {
    switch (in_info.type) {
        case CtrlType::Bool:
        // Any value above zero counts as true; zero, negative values and NaN give "false".
        case CtrlType::Event: return in_value.value[0] > 0.0f ? "true" : "false";
        case CtrlType::Float: return format_float(in_value.value[0]);
        case CtrlType::Int:
            if (uses_options(in_info)) {
                // The option's value is compared as a float because the control's value is one:
                // both sides have then been rounded alike. Where options share a value the first
                // name is sent, and a value that matches none falls through to its number.
                for (const ControlOption& option : in_info.meta.options)
                    if (static_cast<float>(option.value) == in_value.value[0]) return option.name;
            }
            return int_text(in_value.value[0]);
        case CtrlType::Text: return in_value.text.empty() ? std::string(1, '\0') : in_value.text;
        case CtrlType::Color: {
            // A Color keeps its parts as bytes inside the value's storage, so they are read
            // through color_bytes and not as floats. Only the first three are sent.
            const uint8_t* bytes = color_bytes(in_value.value);
            return "rgb," + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + "," + std::to_string(bytes[2]);
        }
        // A Colorf holds a float per part, scaled to a byte here: 1.0, 0.5 and 0.0 give
        // "rgb,255,128,0".
        case CtrlType::Colorf:
            return "rgb," + std::to_string(color_byte(in_value.value[0])) + "," +
                   std::to_string(color_byte(in_value.value[1])) + "," + std::to_string(color_byte(in_value.value[2]));
        default: {
            std::string text = "[";
            for (int i = 0; i < component_count(in_info.type); ++i) {
                if (i > 0) text += ",";
                text += format_float(in_value.value[static_cast<size_t>(i)]);
            }
            return text + "]";
        }
    }
}

// Starts from a copy of the current value, so parts that a payload does not carry survive. The
// output is already written to before the payload is checked, and a vector can fail halfway
// through, so the caller may use it only on success.
Outcome parse_homie_payload(const CtrlPlusInfo& in_info, const CtrlPlus& in_current, const std::string& in_payload,
                            CtrlPlus* out_value) {
    *out_value = in_current;
    out_value->name = in_info.name;
    out_value->type = in_info.type;
    switch (in_info.type) {
        case CtrlType::Bool:
        case CtrlType::Event:
            // The convention's booleans are exactly "true" and "false"; an event fires on "true".
            if (in_payload == "true") out_value->value[0] = 1.0f;
            else if (in_payload == "false" && in_info.type == CtrlType::Bool) out_value->value[0] = 0.0f;
            else return bad_payload(in_info, in_payload, in_info.type == CtrlType::Event ? "send true to fire it" : "send true or false");
            return success();
        case CtrlType::Int:
            if (uses_options(in_info)) {
                // Names must match byte for byte, and an option's number is not taken in place of
                // its name.
                for (const ControlOption& option : in_info.meta.options) {
                    if (option.name == in_payload) {
                        out_value->value[0] = static_cast<float>(option.value);
                        return success();
                    }
                }
                return bad_payload(in_info, in_payload, "send one of " + format_of(in_info));
            }
            return parse_value(in_info, in_payload, out_value);
        case CtrlType::Float: return parse_value(in_info, in_payload, out_value);
        case CtrlType::Text:
            // A lone NUL byte is how homie_payload writes an empty text, so it is turned back
            // before the text is parsed.
            return parse_value(in_info, in_payload == std::string(1, '\0') ? std::string() : in_payload, out_value);
        case CtrlType::Color:
        case CtrlType::Colorf: {
            int rgb[3];
            if (!parse_rgb(in_payload, rgb)) return bad_payload(in_info, in_payload, "send rgb,R,G,B with each part 0 to 255");
            // Only parts 0 to 2 are set, which leaves the alpha copied from the current value. For
            // a Colorf, 128 is stored as 128/255, about 0.502, which color_byte turns back into
            // 128.
            for (size_t i = 0; i < 3; ++i) {
                if (in_info.type == CtrlType::Color) color_bytes(out_value->value)[i] = static_cast<uint8_t>(rgb[i]);
                else out_value->value[i] = static_cast<float>(rgb[i]) / 255.0f;
            }
            return success();
        }
        default: {
            rapidjson::Document document;
            JsonProblem problem;
            const size_t count = static_cast<size_t>(component_count(in_info.type));
            const std::string hint = "send a JSON array of " + std::to_string(count) + " numbers";
            // The order matters: the document may be looked at only once it has parsed, and
            // RapidJSON allows Size only on an array.
            if (!parse_json(in_payload, &document, &problem) || !document.IsArray() || document.Size() != count)
                return bad_payload(in_info, in_payload, hint);
            for (size_t i = 0; i < count; ++i) {
                const rapidjson::Value& part = document[static_cast<rapidjson::SizeType>(i)];
                if (!part.IsNumber()) return bad_payload(in_info, in_payload, hint);
                const double number = part.GetDouble();
                // The limit lies just below the largest float, so the cast that follows cannot
                // overflow. A larger number is refused, not cut to fit.
                if (!std::isfinite(number) || std::fabs(number) > 3.4e38) return bad_payload(in_info, in_payload, hint);
                out_value->value[i] = static_cast<float>(number);
            }
            return success();
        }
    }
}

}  // namespace mqtt
}  // namespace tool
}  // namespace dialtrove
