// mqtt: the tool as a bridge between channels and an MQTT broker, each channel a Homie device
// (docs/mqtt.md): its controls described, their values kept on retained topics, and values set
// through "/set" topics, from any number of machines at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace dialtrove {
namespace tool {

struct MqttOptions {
    std::vector<std::string> channels;  // none: every channel with a publisher, as they come
    std::string broker;                 // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    std::string user;
    std::string password_file;          // first line; else DIALTROVE_MQTT_PASSWORD, else none
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string device;                 // the device id; empty: host name and channel
    std::vector<std::string> groups;    // also take dialtrove/group/NAME/CONTROL/set
    std::string prefix = "homie";       // the convention's root topic
    uint32_t interval_ms = 16;          // the longest wait between two looks at a channel
    // Following every channel: a device whose publisher has been gone this long is taken off the
    // broker (its retained topics cleared); 0 keeps it as "disconnected".
    uint32_t forget_s = 300;
};

Outcome run_mqtt(const MqttOptions& in_options);

}  // namespace tool
}  // namespace dialtrove
