// A tuned program as it uses the library's typed lists: it describes its controls
// (CtrlPlusInfo), publishes them on a channel, registers its description file so that editors
// find it, and applies each value that arrives (CtrlPlus) to its own settings.
//
//   tuned_program NAME [FILE.json] [SECONDS]
//
// With FILE.json (for instance what 'dialtrove save' wrote) it starts from the values there;
// otherwise from its built-in defaults. It runs SECONDS (default 30); try, in another terminal,
//   dialtrove set NAME speed=2.5 colour=#3366FF jump=true
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialtrove.h"

using namespace dialtrove;

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Ctrl-C ends the loop, so that the channel is released as the program leaves.
void on_interrupt(int) { g_stop = 1; }

// What the program tunes.
struct Settings {
    float speed = 1.0f;
    int lives = 3;
    std::string title = "tuned";
    uint8_t colour[4] = {255, 128, 0, 255};
};

CtrlPlusInfo control(const char* in_name, uint32_t in_type) {
    CtrlPlusInfo info;
    info.name = in_name;
    info.type = in_type;
    return info;
}

std::vector<CtrlPlusInfo> built_in_controls(const Settings& in_settings) {
    CtrlPlusInfo speed = control("speed", CtrlType::Float);
    speed.value[0] = in_settings.speed;
    speed.min[0] = 0.0f;
    speed.max[0] = 10.0f;
    CtrlPlusInfo lives = control("lives", CtrlType::Int);
    lives.value[0] = static_cast<float>(in_settings.lives);
    lives.max[0] = 9.0f;
    CtrlPlusInfo title = control("title", CtrlType::Text);
    title.text = in_settings.title;
    CtrlPlusInfo colour = control("colour", CtrlType::Color);
    std::memcpy(colour.value.data(), in_settings.colour, 4);
    // An event: true only in the set that names it.
    CtrlPlusInfo jump = control("jump", CtrlType::Event);
    return {speed, lives, title, colour, jump};
}

// Applies one value to the settings, by name and kind, and says what changed; an event acts
// when it is true, which it is only in the set that names it.
void apply(const CtrlPlus& in_value, Settings* io_settings) {
    if (in_value.name == "speed" && in_value.type == CtrlType::Float && in_value.value[0] != io_settings->speed) {
        io_settings->speed = in_value.value[0];
        std::printf("speed is now %g\n", static_cast<double>(io_settings->speed));
    } else if (in_value.name == "lives" && in_value.type == CtrlType::Int &&
               static_cast<int>(in_value.value[0]) != io_settings->lives) {
        io_settings->lives = static_cast<int>(in_value.value[0]);
        std::printf("lives is now %d\n", io_settings->lives);
    } else if (in_value.name == "title" && in_value.type == CtrlType::Text && in_value.text != io_settings->title) {
        io_settings->title = in_value.text;
        std::printf("title is now \"%s\"\n", io_settings->title.c_str());
    } else if (in_value.name == "colour" && in_value.type == CtrlType::Color &&
               std::memcmp(io_settings->colour, in_value.value.data(), 4) != 0) {
        std::memcpy(io_settings->colour, in_value.value.data(), 4);
        std::printf("colour is now #%02X%02X%02X%02X\n", io_settings->colour[0], io_settings->colour[1],
                    io_settings->colour[2], io_settings->colour[3]);
    } else if (in_value.name == "jump" && in_value.type == CtrlType::Event && in_value.value[0] > 0.0f) {
        std::printf("jump!\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: tuned_program NAME [FILE.json] [SECONDS]\n");
        return 2;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    const std::string name = argv[1];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    Settings settings;
    std::vector<CtrlPlusInfo> controls = built_in_controls(settings);
    if (argc > 2) {
        // A saved file: its DEFAULTs are the values to start from.
        std::string error;
        if (!read_control_plus_info_file(argv[2], &controls, &error)) {
            std::fprintf(stderr, "tuned_program: %s\n", error.c_str());
            return 1;
        }
    }
    for (const auto& info : controls) apply(CtrlPlus{info.name, info.text, info.type, info.value}, &settings);

    Dialtrove channel;
    if (channel.init(name, 64) != 0 || !channel.create_getter(controls)) {
        std::fprintf(stderr, "tuned_program: cannot publish on channel '%s'\n", name.c_str());
        return 1;
    }
    // Registered, so that 'dialtrove channels' lists the channel and editors can read it.
    if (!write_control_info(name.c_str(), controls)) std::fprintf(stderr, "tuned_program: no description file\n");
    std::printf("published %zu controls on channel '%s'\n", controls.size(), name.c_str());
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (g_stop == 0 && std::chrono::steady_clock::now() < end) {
        // True only when an editor has rung since the last poll; the list then holds every value.
        std::vector<CtrlPlus> values;
        if (channel.check_controls(values)) {
            for (const auto& value : values) apply(value, &settings);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return 0;
}
