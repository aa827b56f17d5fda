// A channel as a Homie device (the MQTT convention, version 5): which node and property of the
// device stands for each control, the "$description" document, and the property payloads in
// both directions. Pure mapping, no MQTT: the bridge (mqtt_bridge.cpp) sends and takes what
// this file makes and reads, and the unit tests hold it to the convention's rules.
//
//   homie/5/DEVICE/$state                  init, ready, disconnected, lost
//   homie/5/DEVICE/$description            the device, its nodes (one per GROUP) and properties
//   homie/5/DEVICE/NODE/PROPERTY           the value (reported where the program reports one)
//   homie/5/DEVICE/NODE/PROPERTY/set       a new value from a controller
//
// Topic levels of the convention hold only a-z, 0-9 and '-', so node and property ids are made
// from group paths and control names by lowering letters and turning every other run of bytes
// into one '-'; two controls that would get one id get "-2", "-3" after the later ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {
namespace mqtt {

// The node of the controls that name no group.
constexpr const char* kTopNode = "controls";

// in_text as a topic level id: lower-case a-z, 0-9 and single '-' between them; "x" when
// nothing of it is left.
std::string homie_id(const std::string& in_text);

// Where one control lives on the device.
struct HomieProperty {
    std::string node;      // node id
    std::string property;  // property id
    bool settable = true;  // false for a read-only control (the program reports it)
    bool retained = true;  // false for an event: a fire is a message, not a state
};

struct HomieDevice {
    std::string id;                          // the device id (a topic level)
    std::vector<HomieProperty> properties;   // one per description, in its order
    std::string description;                 // the "$description" document
    int64_t version = 0;                     // its "version", changed whenever the document changes

    // The index of the description at NODE/PROPERTY; -1 when none.
    int find(const std::string& in_node, const std::string& in_property) const;
};

// The device of a channel's descriptions (with their metadata and read-only marks); in_name is
// the device's friendly name.
HomieDevice describe_device(const std::string& in_id, const std::string& in_name,
                            const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<bool>& in_read_only);

// A value as the property topic carries it: "true"/"false", a decimal number, an option's name
// for an Int with OPTIONS (its number when it is none of them), the text (a single NUL byte for
// an empty text, since an empty payload deletes a retained topic), "rgb,R,G,B" for colours and
// a JSON array for vectors.
std::string homie_payload(const CtrlPlusInfo& in_info, const CtrlPlus& in_value);

// True when in_bytes is UTF-8 (no overlong forms, no surrogates), as every payload must be.
bool is_utf8(const std::string& in_bytes);

// Reads a "/set" payload of the control in_info into *out_value, in the forms homie_payload
// writes (an event takes "true"; a colour's alpha is kept from in_current). Fails with
// ExitBadValue or ExitTooLong and a line naming the control; the range is checked by the caller
// as for any change.
Outcome parse_homie_payload(const CtrlPlusInfo& in_info, const CtrlPlus& in_current, const std::string& in_payload,
                            CtrlPlus* out_value);

}  // namespace mqtt
}  // namespace tool
}  // namespace dialtrove
