// dialtrove: either role on a channel, from a shell. This file only declares the command line
// and hands each verb its options; the verbs live in verb_*.cpp.
#include <cctype>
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

// What the parser writes into. The options keep references to these fields, so the object must
// outlive app.parse. Verbs share fields, such as load using set's channel and clamp; that cannot
// clash, since one verb runs per call.
struct CommandLine {
    ChannelOptions channel;
    PublishOptions publish;
    SetOptions set;
    WatchOptions watch;
    PresetOptions preset;
    std::string file;
    bool json = false;
    bool all = false;
    // No option is bound to this one: the demo runs with the 16 as it stands, while publish and
    // watch have an interval_ms of their own.
    uint32_t interval_ms = 16;
};

// Adds the channel name and --capacity to a verb. Call it before adding other positionals, so that
// the name comes first. The literal "channel" is also what parser_problem looks for when the name
// is missing.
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

#ifdef DIALTROVE_SERVE
// Kept by hand for usage_line's messages, apart from the add_subcommand calls in main: a new verb
// needs its name here too, in both variants.
const char* const kVerbList = "publish, list, get, set, watch, channels, save, load, preset, serve and demo";
#else
const char* const kVerbList = "publish, list, get, set, watch, channels, save, load, preset and demo";
#endif

// The part of a parser message after "OPTION: ", or the whole message.
std::string after_option(const std::string& in_text, std::string* out_option) {
    // Splits only a text that starts with "--": "--interval: Value 0 not in range 1 to 60000"
    // gives "--interval" and the rest from "Value" on. Otherwise out_option is left as it was, so
    // the caller's empty string means that no option was named.
    const size_t colon = in_text.find(": ");
    if (in_text.rfind("--", 0) != 0 || colon == std::string::npos) return in_text;
    *out_option = in_text.substr(0, colon);
    return in_text.substr(colon + 2);
}

// What the parser found wrong, said as the tool says everything else: lower case, naming the
// argument as the help shows it.
std::string parser_problem(const CLI::App& in_verb, const CLI::Error& in_error) {
    const std::string text = in_error.what();
    // A verb with verbs of its own, such as preset, called without one. get_subcommands({}) lists
    // the declared ones, while usage_line's get_subcommands() without an argument gives those
    // found on the command line.
    if (dynamic_cast<const CLI::RequiredError*>(&in_error) != nullptr && !in_verb.get_subcommands({}).empty() &&
        text.find("subcommand") != std::string::npos) {
        std::string names;
        for (const CLI::App* sub : in_verb.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
        return "'dialtrove " + in_verb.get_name() + "' needs one of " + names;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&in_error) != nullptr) {
        // The item is what stands before " is required": "--from is required" becomes "option
        // --from is missing". The tests for channel and assignments depend on the positional names
        // given in main. An empty item falls through to the general line at the end.
        const size_t is_required = text.find(" is required");
        const std::string item = is_required == std::string::npos ? std::string() : text.substr(0, is_required);
        if (item == "channel") return "the channel name is missing; give it after the verb";
        if (item == "assignments") return "no NAME=VALUE given; give one or more, e.g. gain=0.5";
        if (item.rfind("--", 0) == 0) return "option " + item + " is missing";
        if (!item.empty()) return item + " is missing";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&in_error) != nullptr) {
        // The parser lists them last first.
        const size_t colon = text.find(": ");
        std::string extras;
        // Walks from the end back to just after the ": ", a word at a time, so "c b a" comes out
        // as "a b c". Without a colon the loop does not run and extras stays empty.
        for (size_t end = text.size(), start; colon != std::string::npos && end > colon + 2; end = start - 1) {
            start = text.rfind(' ', end - 1) + 1;
            extras += (extras.empty() ? "" : " ") + text.substr(start, end - start);
        }
        if (extras.rfind("-", 0) == 0) return "unknown option '" + extras + "'";
        return "unexpected argument '" + extras + "'; the verb takes no more";
    }
    std::string option;
    const std::string rest = after_option(text, &option);
    if (!option.empty() && dynamic_cast<const CLI::ArgumentMismatch*>(&in_error) != nullptr) return "option " + option + " needs a value";
    if (!option.empty() && rest.rfind("Value ", 0) == 0) {
        // "Value X not in range A to B"
        const size_t value_end = rest.find(" not in range ");
        // The 6 and 14 are the lengths of "Value " and " not in range ". For --interval with 0 the
        // line becomes "option --interval takes a whole number from 1 to 60000, not '0'".
        if (value_end != std::string::npos) {
            return "option " + option + " takes a whole number from " + rest.substr(value_end + 14) + ", not '" +
                   rest.substr(6, value_end - 6) + "'";
        }
    }
    // Anything else keeps the parser's words, put on one line. The cast to unsigned char matters
    // because tolower is undefined for most negative values.
    std::string line = option.empty() ? rest : "option " + option + ": " + rest;
    for (char& c : line)
        if (c == '\n') c = ' ';
    if (!line.empty()) line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    return line;
}

// One line for a mistake on the command line, naming the verb's help.
std::string usage_line(const CLI::App& in_app, const CLI::Error& in_error, int in_argc, char** in_argv) {
    // No verb was recognised, so argv[1] decides instead of the parser's text: a word is an
    // unknown verb, something with a dash an unknown option, nothing at all a missing verb. An
    // empty argument counts as an unknown verb.
    if (in_app.get_subcommands().empty()) {
        if (in_argc > 1 && in_argv[1][0] != '-') {
            return std::string("unknown verb '") + in_argv[1] + "'; the verbs are " + kVerbList +
                   " (see 'dialtrove --help')";
        }
        if (in_argc > 1) {
            return std::string("unknown option '") + in_argv[1] + "'; give a verb first, one of " + kVerbList +
                   " (see 'dialtrove --help')";
        }
        return std::string("no verb given; the verbs are ") + kVerbList + " (see 'dialtrove --help')";
    }
    std::string help = "dialtrove";
    const CLI::App* verb = &in_app;
    // Goes down to the innermost verb found, so a mistake after 'preset load' points to 'dialtrove
    // preset load --help', and parser_problem gets load, not preset.
    while (!verb->get_subcommands().empty()) {
        verb = verb->get_subcommands().front();
        help += " " + verb->get_name();
    }
    return parser_problem(*verb, in_error) + "; see '" + help + " --help'";
}

}  // namespace

// Declares the verbs, parses, runs the one that was given and returns its Outcome's code as the
// exit code. The option targets are locals here because they must live through both the parse and
// the run.
int main(int argc, char** argv) {
    CLI::App app{"Share named, typed controls between two running programs and tune them live.", "dialtrove"};
    app.set_version_flag("--version", std::string("dialtrove ") + DIALTROVE_VERSION);
    // Exactly one verb, so at most one parsed() is true in the chain below and its order carries
    // no meaning.
    app.require_subcommand(1);
    // Subcommands copy this setting and the footer from the app when they are added, so both stand
    // before the first verb. An option that a verb does not know is then an error instead of being
    // tried on the app.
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
    // One or more, without an upper limit. As channel was added before it, the first bare argument
    // is the channel and the rest land here.
    set->add_option("assignments", line.set.assignments, "NAME=VALUE, one or more")->required()->expected(1, -1);
    set->footer(
        "Values by kind: bool, event: true, false, 1 or 0; float, int: a number; text: the rest of the\n"
        "argument; vec2f, vec3f, vec4f: x,y[,z[,w]]; color: #RRGGBB, #RRGGBBAA or r,g,b,a (0 to 255);\n"
        "colorf: r,g,b,a.");
    set->add_flag("--clamp", line.set.clamp, "Clamp values outside the published range instead of refusing them");

    CLI::App* watch = app.add_subcommand("watch", "Print values as they change, until interrupted");
    add_channel_options(watch, &line.watch.channel);
    watch->add_flag("--json", line.watch.json, "Print one JSON object per changed control and line");
    watch->add_flag("--wait", line.watch.wait, "Wait for the publisher to appear instead of exiting with 3");
    add_interval_option(watch, &line.watch.interval_ms);

    CLI::App* channels = app.add_subcommand("channels", "List the channels that have a publisher");
    channels->add_flag("--json", line.json, "Print JSON");
    channels->add_flag("--all", line.all, "Also list the channels whose publisher is gone");

    CLI::App* save = app.add_subcommand("save", "Write the controls with their values as defaults to a description file");
    add_channel_options(save, &line.channel);
    save->add_option("file", line.file, "FILE.json to write whole, or - for standard output")->required();

    CLI::App* load = app.add_subcommand("load", "Set the controls that a saved file (or get --json output) names");
    add_channel_options(load, &line.set.channel);
    load->add_option("file", line.file, "FILE.json that 'dialtrove save' or 'dialtrove get --json' wrote")->required();
    load->add_flag("--clamp", line.set.clamp, "Clamp values outside the published range instead of refusing them");

    CLI::App* preset = app.add_subcommand("preset", "Named presets of a channel: save, load, list, delete");
    preset->require_subcommand(1);
    struct PresetVerb {
        const char* name;
        PresetAction action;
        const char* help;
    };
    const PresetVerb preset_verbs[] = {
        {"save", PresetAction::Save, "Keep the channel's values under a name"},
        {"load", PresetAction::Load, "Set the controls to the values kept under a name"},
        {"list", PresetAction::List, "Print the names of the channel's presets"},
        {"delete", PresetAction::Delete, "Remove a preset"},
    };
    // Pairs each preset verb with its action, as the four share line.preset and its fields do not
    // tell which one was given.
    std::vector<std::pair<CLI::App*, PresetAction>> preset_apps;
    for (const auto& verb : preset_verbs) {
        CLI::App* sub = preset->add_subcommand(verb.name, verb.help);
        add_channel_options(sub, &line.preset.channel);
        // list shows a whole channel and takes no preset name; the others require one, and only
        // load has values to clamp.
        if (verb.action != PresetAction::List)
            sub->add_option("name", line.preset.preset, "Preset name (letters, digits, -_.)")->required();
        if (verb.action == PresetAction::Load)
            sub->add_flag("--clamp", line.preset.clamp, "Clamp values outside the published range");
        preset_apps.emplace_back(sub, verb.action);
    }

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
        // CLI11 reports --help and --version as errors with exit code 0, and app.exit prints their
        // text. For real mistakes its own codes would not match the table in the footer, so those
        // print one line and return ExitUsage.
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::fprintf(stderr, "dialtrove: %s\n", usage_line(app, error, argc, argv).c_str());
        return ExitUsage;
    }

    // Both come before any run_ function and after the parse, so help and usage mistakes return
    // without them.
    capture_library_log();
    sys::install_interrupt_handler();
    Outcome outcome;
    if (publish->parsed()) outcome = run_publish(line.publish);
    else if (list->parsed()) outcome = run_list(line.channel, line.json);
    else if (get->parsed()) outcome = run_get(line.channel, line.json);
    else if (set->parsed()) outcome = run_set(line.set);
    else if (watch->parsed()) outcome = run_watch(line.watch);
    else if (channels->parsed()) outcome = run_channels(line.json, line.all);
    else if (save->parsed()) outcome = run_save(line.channel, line.file);
    else if (load->parsed()) outcome = run_load(line.set.channel, line.file, line.set.clamp);
    else if (preset->parsed()) {
        // require_subcommand(1) on preset means that one of these matches, so action is set before
        // run_preset reads it.
        for (const auto& sub : preset_apps)
            if (sub.first->parsed()) line.preset.action = sub.second;
        outcome = run_preset(line.preset);
    }
    else if (demo->parsed()) outcome = run_demo(demo_capacity, line.interval_ms);
    else if (demo_controller->parsed()) outcome = run_demo_controller(line.channel);
#ifdef DIALTROVE_SERVE
    else if (serve->parsed()) outcome = run_serve(serve_options);
#endif
    if (!outcome.ok()) std::fprintf(stderr, "dialtrove: %s\n", outcome.message.c_str());
    return outcome.code;
}
