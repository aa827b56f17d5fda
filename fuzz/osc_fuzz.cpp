// libFuzzer target: arbitrary bytes as an OSC packet, as the OSCQuery server gets them over UDP
// or a WebSocket. Any crash, leak or undefined behaviour is a fault, and so is a message that
// does not come back the same through the writer, or whose address, taken as a pattern, does
// not match itself when it holds no pattern character.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "osc_codec.h"
#include "osc_controls.h"

namespace {

using dialtrove::tool::osc::Message;

bool same_arguments(const Message& in_a, const Message& in_b) {
    if (in_a.address != in_b.address || in_a.tags() != in_b.tags()) return false;
    for (size_t i = 0; i < in_a.arguments.size(); ++i) {
        const auto& a = in_a.arguments[i];
        const auto& b = in_b.arguments[i];
        if (a.integer != b.integer || a.bytes != b.bytes) return false;
        // A NaN is not equal to itself, and its payload may change on the way through a double.
        if (!(a.number == b.number || (std::isnan(a.number) && std::isnan(b.number)))) return false;
    }
    return true;
}

// Every kind, to try the message's arguments as a value of each.
std::vector<dialtrove::CtrlPlusInfo> every_kind() {
    using namespace dialtrove;
    const uint32_t kinds[] = {CtrlType::Bool, CtrlType::Event, CtrlType::Float, CtrlType::Int, CtrlType::Text,
                              CtrlType::Vec2f, CtrlType::Vec3f, CtrlType::Vec4f, CtrlType::Color, CtrlType::Colorf};
    std::vector<CtrlPlusInfo> list;
    for (const uint32_t kind : kinds) {
        CtrlPlusInfo info;
        info.name = "c";
        info.type = kind;
        list.push_back(info);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_data, size_t in_size) {
    static const std::vector<dialtrove::CtrlPlusInfo> kinds = every_kind();
    std::vector<Message> messages;
    std::string error;
    if (!dialtrove::tool::osc::decode_packet(in_data, in_size, &messages, &error)) {
        if (error.empty() || !messages.empty()) std::abort();
        return 0;
    }
    for (const auto& message : messages) {
        const std::string packet = dialtrove::tool::osc::encode_message(message);
        std::vector<Message> again;
        // The writer refuses only an address with a NUL, which a read address cannot hold.
        if (packet.empty()) std::abort();
        if (!dialtrove::tool::osc::decode_packet(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &again,
                                                 &error))
            std::abort();
        if (again.size() != 1 || !same_arguments(message, again[0])) std::abort();
        if (!dialtrove::tool::osc::is_pattern(message.address) &&
            message.address.size() <= 1024 && !dialtrove::tool::osc::pattern_matches(message.address, message.address))
            std::abort();
        dialtrove::tool::osc::pattern_matches(message.address, "/demo/gain");
        for (const auto& info : kinds) {
            dialtrove::CtrlPlus value;
            dialtrove::tool::value_from_arguments(info, message.arguments, &value, &error);
        }
    }
    return 0;
}
