// An editor on the public editor interface alone (dialtrove_editor.h): it waits for CHANNEL's
// publisher, lists this user's channels, shows what CHANNEL publishes with the values set, sets
// CONTROL to VALUE and follows the channel until its publisher leaves.
//
//   editor_example CHANNEL CONTROL VALUE
//
// Exit code 0 when the value was set and the publisher then left; 1 on a refusal (its reason is
// printed), 2 for wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dialtrove_editor.h>

using namespace dialtrove;

// A value as text, every component of it: a flag as true or false, a text quoted, a color as
// #RRGGBBAA (its slot holds four bytes), the numbers of a vector or colorf separated by commas.
std::string shown(const CtrlPlus& in_value) {
    char part[32];
    switch (in_value.type) {
        case CtrlType::Bool:
        case CtrlType::Event:
            return in_value.value[0] != 0.0f ? "true" : "false";
        case CtrlType::Text:
            return "\"" + in_value.text + "\"";
        case CtrlType::Color: {
            unsigned char bytes[4];
            std::memcpy(bytes, in_value.value.data(), sizeof bytes);
            std::snprintf(part, sizeof part, "#%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
            return part;
        }
        default:
            break;
    }
    const int count = in_value.type == CtrlType::Vec2f   ? 2
                      : in_value.type == CtrlType::Vec3f ? 3
                      : in_value.type == CtrlType::Vec4f || in_value.type == CtrlType::Colorf ? 4
                                                                                            : 1;
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, "%s%g", i == 0 ? "" : ",", in_value.value[i]);
        text += part;
    }
    return text;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CHANNEL CONTROL VALUE\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    set_log_callback([](const char*) {});  // the reasons come back as results

    // Waits up to 20 s for the publisher. A publisher takes its doorbell before it publishes its
    // descriptions: for a moment the channel has a publisher but nothing to open yet, so the
    // open is tried again meanwhile.
    for (int i = 0; i < 200 && !publisher_present(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ChannelEditor editor;
    ChannelStatus status = editor.open(name);  // the channel's own capacity
    for (int i = 0; i < 200 && status.code == ChannelError::NoChannel && publisher_present(name); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = editor.open(name);
    }
    if (!status.ok()) {
        std::printf("%s: %s\n", channel_error_name(status.code), status.message.c_str());
        return 1;
    }

    // Every channel with a publisher and a description file ('dialtrove publish' registers
    // the file before it publishes, so the one opened is among them).
    for (const ChannelSummary& channel : list_channels())
        std::printf("channel %s: %u controls, capacity %u\n", channel.name.c_str(), channel.published,
                    channel.capacity_max);
    ChannelSnapshot snapshot;
    status = editor.read(&snapshot);
    if (!status.ok()) {
        std::printf("%s: %s\n", channel_error_name(status.code), status.message.c_str());
        return 1;
    }
    for (const CtrlPlus& value : snapshot.values) std::printf("  %s = %s\n", value.name.c_str(), shown(value).c_str());

    // The change names its control and kind; the other controls keep what they hold.
    CtrlPlus change;
    change.name = argv[2];
    for (const CtrlPlusInfo& description : snapshot.descriptions)
        if (description.name == change.name) change.type = description.type;
    change.value[0] = std::strtof(argv[3], nullptr);
    status = editor.update({change});
    if (!status.ok()) {
        std::printf("%s: %s\n", channel_error_name(status.code), status.message.c_str());
        return 1;
    }
    std::printf("set %s = %s\n", argv[2], argv[3]);

    // Follows the channel: each change as it comes, until the publisher leaves (20 s at most).
    for (int i = 0; i < 20; ++i) {
        const uint32_t events = editor.wait(1000, &snapshot);
        if (events & ChannelEvent::ValuesChanged) std::printf("values changed\n");
        if (events & ChannelEvent::DescriptionsChanged) std::printf("descriptions changed\n");
        if (events & ChannelEvent::PublisherBack) std::printf("publisher back\n");
        if (events & ChannelEvent::PublisherGone) {
            std::printf("publisher gone\n");
            return 0;
        }
    }
    std::printf("the publisher did not leave\n");
    return 1;
}
