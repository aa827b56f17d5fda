// dialtrove: either role on a channel, from a shell. This file only declares the command line
// and hands each verb its options; the verbs live in verb_*.cpp.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "system.h"
#include "verbs.h"
#ifdef DIALTROVE_SERVE
#include "serve.h"
#endif

using namespace dialtrove::tool;

namespace {

constexpr uint32_t kMaxCapacity = 1u << 20;

struct CommandLine {
    ChannelOptions channel;
    PublishOptions publish;
    SetOptions set;
    bool json = false;
    uint32_t interval_ms = 16;
};

void add_channel_options(CLI::App* io_verb, ChannelOptions* out_options) {
    io_verb->add_option("channel", out_options->name, "Channel name, the same on both sides")->required();
    io_verb
        ->add_option("--capacity", out_options->capacity,
                     "Records the channel holds; every program on a channel uses the same")
        ->default_val(64)
        ->check(CLI::Range(1u, kMaxCapacity));
}

void add_interval_option(CLI::App* io_verb, uint32_t* out_interval) {
    io_verb->add_option("--interval", *out_interval, "Milliseconds between two polls")
        ->default_val(16)
        ->check(CLI::Range(1u, 60000u));
}

// One line for a mistake on the command line, naming the verb's help.
std::string usage_line(const CLI::App& in_app, const CLI::Error& in_error, int in_argc, char** in_argv) {
    if (in_app.get_subcommands().empty() && in_argc > 1 && in_argv[1][0] != '-') {
        return std::string("unknown verb '") + in_argv[1] +
               "'; the verbs are publish, list, get, set, watch, demo and serve (see 'dialtrove --help')";
    }
    std::string help = "dialtrove --help";
    for (const CLI::App* verb : in_app.get_subcommands()) help = "dialtrove " + verb->get_name() + " --help";
    return std::string(in_error.what()) + "; see '" + help + "'";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Share named, typed controls between two running programs and tune them live.", "dialtrove"};
    app.set_version_flag("--version", std::string("dialtrove ") + DIALTROVE_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer(
        "Exit codes: 0 done, 1 the system refused the channel, 2 wrong command line, 3 no such channel,\n"
        "4 unknown control, 5 value does not parse, 6 value out of range, 7 name or text too long,\n"
        "8 description file missing or invalid, 9 capacity does not match, 10 channel already published.");
    CommandLine line;

    CLI::App* publish = app.add_subcommand("publish", "Publish the controls of a description file and print each change");
    add_channel_options(publish, &line.publish.channel);
    publish->add_option("--from", line.publish.from, "Description file (JSON) to publish")->required();
    add_interval_option(publish, &line.publish.interval_ms);
    publish->add_flag("--once", line.publish.once, "Exit after the first set of values arrives");

    CLI::App* list = app.add_subcommand("list", "Print the published controls: name, kind, default, minimum, maximum");
    add_channel_options(list, &line.channel);
    list->add_flag("--json", line.json, "Print JSON");

    CLI::App* get = app.add_subcommand("get", "Print the values currently set");
    add_channel_options(get, &line.channel);
    get->add_flag("--json", line.json, "Print JSON");

    CLI::App* set = app.add_subcommand("set", "Set controls: NAME=VALUE, the others keep their values");
    add_channel_options(set, &line.set.channel);
    set->add_option("assignments", line.set.assignments, "NAME=VALUE, one or more")->required()->expected(1, -1);
    set->footer(
        "Values by kind: bool, event: true, false, 1 or 0; float, int: a number; text: the rest of the\n"
        "argument; vec2f, vec3f, vec4f: x,y[,z[,w]]; color: #RRGGBB, #RRGGBBAA or r,g,b,a (0 to 255);\n"
        "colorf: r,g,b,a.");
    set->add_flag("--clamp", line.set.clamp, "Clamp values outside the published range instead of refusing them");

    CLI::App* watch = app.add_subcommand("watch", "Print values as they change, until interrupted");
    add_channel_options(watch, &line.channel);
    watch->add_flag("--json", line.json, "Print one JSON object per changed control and line");
    add_interval_option(watch, &line.interval_ms);

    CLI::App* demo = app.add_subcommand("demo", "Run a publisher and a controller in two processes on a fresh channel");
    uint32_t demo_capacity = 64;
    demo->add_option("--capacity", demo_capacity, "Records the demo channel holds")
        ->default_val(64)
        ->check(CLI::Range(6u, kMaxCapacity));

#ifdef DIALTROVE_SERVE
    CLI::App* serve = app.add_subcommand("serve", "Serve a browser editor of channels on a local web address");
    ServeOptions serve_options;
    serve->add_option("channels", serve_options.channels, "Channels to show");
    serve->add_option("--listen", serve_options.listen, "HOST:PORT to listen on; port 0 takes a free one")
        ->default_val("127.0.0.1:0");
    serve->add_option("--capacity", serve_options.capacity, "Records each channel holds")
        ->default_val(64)
        ->check(CLI::Range(1u, kMaxCapacity));
    serve->add_option("--interval", serve_options.interval_ms, "Milliseconds between two looks at the channels")
        ->default_val(20)
        ->check(CLI::Range(1u, 1000u));
#endif

    // The second process of the demo; not meant to be typed, so it has no help group.
    CLI::App* demo_controller = app.add_subcommand("demo-controller", "")->group("");
    add_channel_options(demo_controller, &line.channel);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::fprintf(stderr, "dialtrove: %s\n", usage_line(app, error, argc, argv).c_str());
        return ExitUsage;
    }

    capture_library_log();
    sys::install_interrupt_handler();
    Outcome outcome;
    if (publish->parsed()) outcome = run_publish(line.publish);
    else if (list->parsed()) outcome = run_list(line.channel, line.json);
    else if (get->parsed()) outcome = run_get(line.channel, line.json);
    else if (set->parsed()) outcome = run_set(line.set);
    else if (watch->parsed()) outcome = run_watch(line.channel, line.json, line.interval_ms);
    else if (demo->parsed()) outcome = run_demo(demo_capacity, line.interval_ms);
    else if (demo_controller->parsed()) outcome = run_demo_controller(line.channel);
#ifdef DIALTROVE_SERVE
    else if (serve->parsed()) outcome = run_serve(serve_options);
#endif
    if (!outcome.ok()) std::fprintf(stderr, "dialtrove: %s\n", outcome.message.c_str());
    return outcome.code;
}
