// dialtrove: either role on a channel, from a shell. This file only declares the command line,
// one table of verbs, and hands each verb its options; the verbs live in verb_*.cpp.
#include <cctype>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "library_log.h"
#include "system.h"
#include "verbs.h"
#ifdef DIALTROVE_OSCQUERY
#include "oscquery.h"
#endif
#ifdef DIALTROVE_SERVE
#include "serve.h"
#endif
#ifdef DIALTROVE_MQTT
#include "mqtt.h"
#endif
#ifdef DIALTROVE_MIDI
#include "midi.h"
#endif

using namespace dialtrove::tool;

namespace {

// Turns a command line into one call of a verb's run function and the exit code that call returns.
// The program start adds one CLI11 subcommand for each row of the verb table, and the row's
// declare function ties the options to fields of one shared CommandLine. Parsing fills those
// fields, then the run function of the typed verb reads them. When parsing fails, no verb runs:
// the helpers between the table and the program start turn the parser's state, and the text a
// range check left behind, into one line.
constexpr uint32_t kMaxCapacity = 1u << 20;

// CLI11 keeps references to these fields from the moment an option is declared, so the object must
// stay at one address until parsing is over. Several verbs share a field, which works because one
// run takes exactly one verb. default_val writes its value while the verbs are being declared, so
// verbs sharing a field must give the same default; otherwise the verb declared last would decide
// for the others.
struct CommandLine {
    ChannelOptions channel;
    PublishOptions publish;
    SetOptions set;
    WatchOptions watch;
    PresetOptions preset;
    // Filled when the preset verb is declared, one pair for each of its subcommands. All of them
    // write into the same PresetOptions, so after parsing these pairs are what tells which action
    // was typed.
    std::vector<std::pair<CLI::App*, PresetAction>> preset_verbs;
    std::string file;
    bool json = false;
    bool all = false;
    // No option is tied to this one: the demo passes it on as it stands, 16. The verbs that take
    // --interval keep the value in their own options.
    uint32_t interval_ms = 16;
    uint32_t demo_capacity = 64;
    uint32_t demo_pause_ms = 400;
#ifdef DIALTROVE_SERVE
    ServeOptions serve;
#endif
#ifdef DIALTROVE_OSCQUERY
    OscQueryOptions oscquery;
#endif
#ifdef DIALTROVE_MQTT
    MqttOptions mqtt;
#endif
#ifdef DIALTROVE_MIDI
    MidiOptions midi;
    CLI::Option* midi_learn = nullptr;  // given without a name: the interactive learn
#endif
    // What a check of ours found wrong with an option's value, in the tool's words.
    std::string problem;
};

// A whole number from in_low to in_high, as CLI11's range check takes it (with the same text in
// the help); a value outside is recorded in *out_problem under the option's name.
CLI::Validator whole_number(const std::string& in_option, uint32_t in_low, uint32_t in_high, std::string* out_problem) {
    // Both limits are inclusive. The range has the limits' type, uint32_t, so "1.5" and "-1" are
    // refused because they do not convert, before any comparison.
    const CLI::Range range(in_low, in_high);
    // The lambda runs during parsing, long after this function has returned, so it holds copies of
    // the range, the name and the limits. out_problem is the exception: it is a bare pointer and
    // must stay valid until parsing ends.
    return CLI::Validator(
        [range, in_option, in_low, in_high, out_problem](std::string& io_value) {
            // The range check takes a string it may change, so it gets a copy and the message
            // below can quote what was typed.
            std::string text = io_value;
            std::string refused = range(text);
            if (!refused.empty()) {
                *out_problem = "option " + in_option + " takes a whole number from " + std::to_string(in_low) + " to " +
                               std::to_string(in_high) + ", not '" + io_value + "'";
            }
            // An empty text means accepted, by CLI11's rule for validators; any other text makes
            // the parser throw a ValidationError. For --capacity 0 the recorded problem reads
            // "option --capacity takes a whole number from 1 to 1048576, not '0'".
            return refused;
        },
        range.get_description());
}

void add_channel_options(CLI::App* io_verb, ChannelOptions* out_options, std::string* out_problem) {
    // A name without dashes makes a positional argument. parser_problem looks for exactly
    // "channel" to word the message for a missing one, so the two must change together.
    io_verb->add_option("channel", out_options->name, "Channel name, the same on both sides")->required();
    io_verb
        ->add_option("--capacity", out_options->capacity,
                     "Records the channel holds; every program on a channel uses the same")
        ->default_val(64)
        ->check(whole_number("--capacity", 1u, kMaxCapacity, out_problem));
}

// The demo's pause between the controller's steps: long enough for a person to follow by
// default; scripts and tests may shorten it.
void add_pause_option(CLI::App* io_verb, CommandLine* io_line) {
    // Shared by the demo and its controller process, so a pause that the first accepts is within
    // the second's range too. Zero is allowed and means no pause is asked for.
    io_verb->add_option("--pause", io_line->demo_pause_ms, "Milliseconds between the controller's steps")
        ->default_val(400)
        ->check(whole_number("--pause", 0u, 10000u, &io_line->problem));
}

// The pointer lets each verb keep the interval in its own options. The lower limit of 1 keeps a
// zero interval from reaching a polling verb.
void add_interval_option(CLI::App* io_verb, uint32_t* out_interval, std::string* out_problem) {
    io_verb->add_option("--interval", *out_interval, "Milliseconds between two polls")
        ->default_val(16)
        ->check(whole_number("--interval", 1u, 60000u, out_problem));
}

// "Exit codes: 0 done, 1 ...", the footer of every verb's help.
std::string exit_code_footer();

// One verb: its name and help, what it takes from the command line, and what it does with that.
// A verb without help is not meant to be typed and stays out of the help and the verb list.
struct Verb {
    const char* name;
    // Must point to a string, never be null: verb_list and the program start read its first
    // character to tell a hidden verb from one to be listed.
    const char* help;
    // Plain function pointers, so the lambdas in the table cannot capture anything. Whatever the
    // declaring step has to hand to the running step must go through the CommandLine.
    void (*declare)(CLI::App* io_verb, CommandLine* io_line);
    Outcome (*run)(CommandLine& io_line);
};

// The order of the rows is the order in the help and in verb_list, where the last row that has a
// help text gets the "and". The program start keeps pointers to the rows while it runs.
const Verb kVerbs[] = {
    {"publish", "Publish the controls of a description file and print each change",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->publish.channel, &io_line->problem);
         io_verb->add_option("--from", io_line->publish.from, "Description file (JSON) to publish")->required();
         add_interval_option(io_verb, &io_line->publish.interval_ms, &io_line->problem);
         io_verb->add_flag("--once", io_line->publish.once, "Exit after the first set of values arrives");
         io_verb->add_flag("--resume", io_line->publish.resume,
                           "Start from the values the last run on the channel left, not from the defaults");
         io_verb->add_flag("--report", io_line->publish.report,
                           "Report the NAME=VALUE lines of standard input as the values the program uses");
     },
     [](CommandLine& io_line) { return run_publish(io_line.publish); }},
    {"list", "Print the published controls: name, kind, default, minimum, maximum",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->channel, &io_line->problem);
         io_verb->add_flag("--json", io_line->json, "Print JSON");
     },
     [](CommandLine& io_line) { return run_list(io_line.channel, io_line.json); }},
    {"get", "Print the values currently set",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->channel, &io_line->problem);
         io_verb->add_flag("--json", io_line->json, "Print JSON");
     },
     [](CommandLine& io_line) { return run_get(io_line.channel, io_line.json); }},
    {"set", "Set controls: NAME=VALUE, the others keep their values",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->set.channel, &io_line->problem);
         // A maximum of -1 lifts the upper bound, so the argument takes as many words as follow.
         // As with the channel, parser_problem knows this argument by its name.
         io_verb->add_option("assignments", io_line->set.assignments, "NAME=VALUE, one or more")->required()->expected(1, -1);
         // Its own footer replaces the one every verb inherits, so it says the exit codes too.
         io_verb->footer(
             "Values by kind: bool, event: true, false, 1 or 0; float, int: a number (an int also by the\n"
             "name of one of its options, as 'list' shows them); text: the rest of the argument; vec2f,\n"
             "vec3f, vec4f: x,y[,z[,w]]; color: #RRGGBB, #RRGGBBAA or r,g,b,a (0 to 255); colorf: r,g,b,a.\n\n" +
             exit_code_footer());
         io_verb->add_flag("--clamp", io_line->set.clamp, "Clamp values outside the published range instead of refusing them");
     },
     [](CommandLine& io_line) { return run_set(io_line.set); }},
    {"watch", "Print values as they change, until interrupted",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->watch.channel, &io_line->problem);
         io_verb->add_flag("--json", io_line->watch.json, "Print one JSON object per changed control and line");
         io_verb->add_flag("--wait", io_line->watch.wait, "Wait for the publisher to appear instead of exiting with 3");
         add_interval_option(io_verb, &io_line->watch.interval_ms, &io_line->problem);
     },
     [](CommandLine& io_line) { return run_watch(io_line.watch); }},
    {"channels", "List the channels that have a publisher",
     [](CLI::App* io_verb, CommandLine* io_line) {
         io_verb->add_flag("--json", io_line->json, "Print JSON");
         io_verb->add_flag("--all", io_line->all, "Also list the channels whose publisher is gone");
     },
     [](CommandLine& io_line) { return run_channels(io_line.json, io_line.all); }},
    {"save", "Write the controls with their values as defaults to a description file",
     [](CLI::App* io_verb, CommandLine* io_line) {
         add_channel_options(io_verb, &io_line->channel, &io_line->problem);
         io_verb->add_option("file", io_line->file, "FILE.json to write whole, or - for standard output")->required();
     },
     [](CommandLine& io_line) { return run_save(io_line.channel, io_line.file); }},
    {"load", "Set the controls that a saved file (or get --json output) names",
     [](CLI::App* io_verb, CommandLine* io_line) {
         // Loading borrows the fields of the set verb for its channel and its clamp flag, and
         // takes the file from the field that save uses as well.
         add_channel_options(io_verb, &io_line->set.channel, &io_line->problem);
         io_verb->add_option("file", io_line->file, "FILE.json that 'dialtrove save' or 'dialtrove get --json' wrote")
             ->required();
         io_verb->add_flag("--clamp", io_line->set.clamp, "Clamp values outside the published range instead of refusing them");
     },
     [](CommandLine& io_line) { return run_load(io_line.set.channel, io_line.file, io_line.set.clamp); }},
    {"preset", "Named presets of a channel: save, load, list, delete",
     [](CLI::App* io_verb, CommandLine* io_line) {
         // Without this, "dialtrove preset" alone would parse and reach the run step with no
         // action chosen. With it the parser throws a RequiredError, which parser_problem answers
         // with the list of subcommands.
         io_verb->require_subcommand(1);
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
         for (const auto& verb : preset_verbs) {
             CLI::App* sub = io_verb->add_subcommand(verb.name, verb.help);
             // Every subcommand ties the same fields again. Only the one that is typed gets values
             // from the command line, and the default of 64 is the same for each, so the order of
             // declaration does not matter.
             add_channel_options(sub, &io_line->preset.channel, &io_line->problem);
             if (verb.action != PresetAction::List)
                 sub->add_option("name", io_line->preset.preset, "Preset name: any that names a file (no / \\ : * ? \" < > |)")->required();
             if (verb.action == PresetAction::Load)
                 sub->add_flag("--clamp", io_line->preset.clamp, "Clamp values outside the published range");
             if (verb.action == PresetAction::List)
                 sub->add_flag("--json", io_line->preset.json, "Print JSON: {\"presets\": [names]}");
             // The parent verb owns the subcommand, so the plain pointer stays good for as long as
             // the application object lives.
             io_line->preset_verbs.emplace_back(sub, verb.action);
         }
     },
     [](CommandLine& io_line) {
         // Exactly one subcommand can have been parsed, because the verb requires one, so one
         // assignment is made before the options are handed on.
         for (const auto& sub : io_line.preset_verbs)
             if (sub.first->parsed()) io_line.preset.action = sub.second;
         return run_preset(io_line.preset);
     }},
#ifdef DIALTROVE_SERVE
    {"serve", "Serve a browser editor of channels on a local web address",
     [](CLI::App* io_verb, CommandLine* io_line) {
         ServeOptions& options = io_line->serve;
         io_verb->add_option("channels", options.channels, "Channels to show");
         io_verb->add_option("--listen", options.listen, "HOST:PORT to listen on; port 0 takes a free one")
             ->default_val("127.0.0.1:0");
         // There is no default_val here, unlike for the other verbs' capacity. Without the option
         // the field keeps the value ServeOptions starts with, and a default added here would
         // remove the difference between a capacity that was given and one that was not.
         io_verb
             ->add_option("--capacity", options.capacity,
                          "Records every channel named holds; without it, each channel's own")
             ->check(whole_number("--capacity", 1u, kMaxCapacity, &io_line->problem));
         io_verb->add_option("--interval", options.interval_ms, "Milliseconds between two looks at the channels")
             ->default_val(20)
             ->check(whole_number("--interval", 1u, 1000u, &io_line->problem));
     },
     [](CommandLine& io_line) { return run_serve(io_line.serve); }},
#endif
#ifdef DIALTROVE_OSCQUERY
    {"oscquery", "Serve channels to OSC and OSCQuery controllers",
     [](CLI::App* io_verb, CommandLine* io_line) {
         OscQueryOptions& options = io_line->oscquery;
         io_verb->add_option("channels", options.channels, "Channels to serve");
         io_verb->add_option("--listen", options.listen,
                             "HOST:PORT of the namespace and the WebSocket; port 0 takes a free one")
             ->default_val("127.0.0.1:0");
         // Also without default_val, so leaving the option out differs from typing a number. Zero
         // is within the range and passes the check.
         io_verb->add_option("--osc-port", options.osc_port,
                             "UDP port for OSC messages on the same address; by default the HTTP port's number")
             ->check(whole_number("--osc-port", 0u, 65535u, &io_line->problem));
         io_verb->add_flag("--zeroconf", options.zeroconf,
                           "Advertise the server as _oscjson._tcp on the network (Linux, with avahi-publish-service)");
         // take_all keeps the value of every repetition instead of treating a second --feedback as
         // an error.
         io_verb->add_option("--feedback", options.feedback,
                             "HOST:PORT (or PORT on loopback) that every change goes to as OSC over UDP; repeatable")
             ->take_all();
         io_verb->add_flag("--reply", options.reply,
                           "Send every change back to each controller that sends OSC over UDP");
         io_verb->add_flag("--feedback-numbers", options.feedback_numbers,
                           "Feedback sends bools and fires as i 0 or 1 and colours as four i (for Pure Data)");
         io_verb->add_option("--reply-timeout", options.reply_timeout_s,
                             "Seconds after which a silent controller is no longer replied to")
             ->default_val(600)
             ->check(whole_number("--reply-timeout", 1u, 86400u, &io_line->problem));
         io_verb->add_option("--interval", options.interval_ms, "Milliseconds between two rounds of housekeeping")
             ->default_val(20)
             ->check(whole_number("--interval", 1u, 1000u, &io_line->problem));
     },
     [](CommandLine& io_line) { return run_oscquery(io_line.oscquery); }},
#endif
#ifdef DIALTROVE_MQTT
    {"mqtt", "Bridge channels to an MQTT broker as Homie devices",
     [](CLI::App* io_verb, CommandLine* io_line) {
         MqttOptions& options = io_line->mqtt;
         io_verb->add_option("channels", options.channels, "Channels to bridge (none: every channel with a publisher)");
         io_verb->add_option("--broker", options.broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]")->required();
         io_verb->add_option("--user", options.user, "The user name the broker knows the bridge by");
         io_verb->add_option("--password-file", options.password_file,
                             "A file whose first line is the password (else DIALTROVE_MQTT_PASSWORD)");
         io_verb->add_option("--ca", options.ca_file, "TLS: the CA certificate that signed the broker's");
         io_verb->add_option("--cert", options.cert_file, "TLS: a client certificate, where the broker asks for one");
         io_verb->add_option("--key", options.key_file, "TLS: the client certificate's key");
         io_verb->add_option("--device", options.device,
                             "The device id (with several channels: its start); default: host name and channel");
         io_verb->add_option("--group", options.groups,
                             "Also take sets from dialtrove/group/NAME/CONTROL/set (repeatable)");
         io_verb->add_option("--prefix", options.prefix, "The root topic (default: homie)");
         add_interval_option(io_verb, &options.interval_ms, &io_line->problem);
         // The 300 in the help is only text. The value used without the option is the one
         // MqttOptions starts with, so a change there needs a change here.
         io_verb->add_option("--forget", options.forget_s,
                             "Without channel names: take a device off the broker once its publisher has been gone "
                             "this many seconds (0: never; default 300)");
     },
     [](CommandLine& io_line) { return run_mqtt(io_line.mqtt); }},
#endif
#ifdef DIALTROVE_MIDI
    {"midi", "Tune a channel from a MIDI controller, with learn, pickup and feedback",
     [](CLI::App* io_verb, CommandLine* io_line) {
         MidiOptions& options = io_line->midi;
         io_verb->add_option("channel", options.channel, "Channel name, the same on both sides");
         io_verb->add_option("--port", options.port,
                             "The MIDI input to take (its name or a part of it); default: a port of its own, "
                             "'dialtrove CHANNEL'");
         io_verb->add_option("--output", options.output,
                             "The MIDI output for feedback; default: the one --port names, or a port of its own");
         io_verb->add_flag("--no-feedback", options.no_feedback, "Send nothing back to the controller");
         io_verb->add_option("--map", options.map_file,
                             "The mapping file; default: the channel's in the user's data folder");
         // A minimum of 0 makes the name optional. The string stays empty both when --learn is
         // absent and when it stands alone, so the option itself is kept to ask later whether it
         // was given.
         io_line->midi_learn =
             io_verb
                 ->add_option("--learn", options.learn,
                              "Map the next control moved onto this control (NAME or NAME.x, NAME.r), then exit; "
                              "without a name, learn control by control in the terminal")
                 ->expected(0, 1);
         io_verb->add_option("--encoder", options.encoder,
                             "With --learn: absolute (default), relative-twos or relative-offset");
         io_verb->add_option("--api", options.api, "The MIDI interface: jack (default) or alsa on Linux, winmm on Windows");
         io_verb->add_flag("--list-ports", options.list_ports, "List the MIDI inputs and outputs there are, then exit");
         io_verb->add_option("--interval", options.interval_ms,
                             "The shortest time between two updates, in milliseconds; messages in between are coalesced")
             ->default_val(5)
             ->check(whole_number("--interval", 0u, 1000u, &io_line->problem));
     },
     [](CommandLine& io_line) {
         // Three cases: no --learn gives a count of 0 and false; --learn alone gives a count of 1
         // with an empty name and true; --learn gain gives a count of 1 with a name and false, and
         // that one control is learned.
         io_line.midi.learn_interactively = io_line.midi_learn->count() > 0 && io_line.midi.learn.empty();
         return run_midi(io_line.midi);
     }},
#endif
    {"demo", "Run a publisher and a controller in two processes on a fresh channel",
     [](CLI::App* io_verb, CommandLine* io_line) {
         io_verb->add_option("--capacity", io_line->demo_capacity, "Records the demo channel holds")
             ->default_val(64)
             ->check(whole_number("--capacity", 6u, kMaxCapacity, &io_line->problem));
         add_pause_option(io_verb, io_line);
     },
     [](CommandLine& io_line) {
         // The capacity and the pause come from the command line; the interval is the fixed start
         // value of its field.
         return run_demo(io_line.demo_capacity, io_line.interval_ms, io_line.demo_pause_ms);
     }},
    // The second process of the demo.
    {"demo-controller", "",
     [](CLI::App* io_verb, CommandLine* io_line) {
         // The lower limit for the capacity is 1 here and 6 for the demo, with the same upper
         // limit, so each capacity the demo accepts is accepted here as well.
         add_channel_options(io_verb, &io_line->channel, &io_line->problem);
         add_pause_option(io_verb, io_line);
     },
     [](CommandLine& io_line) { return run_demo_controller(io_line.channel, io_line.demo_pause_ms); }},
};

// "publish, list, ... and demo": the verbs meant to be typed.
std::string verb_list() {
    // The names are collected first because the separator depends on which visible verb is last,
    // and the table's last row is a hidden one.
    std::vector<std::string> names;
    for (const Verb& verb : kVerbs)
        if (verb.help[0] != '\0') names.emplace_back(verb.name);
    std::string list;
    // Nothing goes before the first name, " and " before the last, ", " before the others: a, b, c
    // becomes "a, b and c". The test for the first comes first, so a single name gets no "and".
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return list;
}

// "Exit codes: 0 done, 1 ..." in lines of at most 100 characters.
std::string exit_code_footer() {
    std::string footer = "Exit codes:";
    // Index in the footer at which the current line begins; the footer's size minus this is the
    // length of that line so far.
    size_t line_start = 0;
    const auto& codes = exit_codes();
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string item = std::to_string(codes[i].code) + " " + codes[i].summary + (i + 1 == codes.size() ? "." : ",");
        // The 1 is the space that would join the item to the line. With 60 characters on the line
        // an item of 39 still fits (60 + 1 + 39 = 100), while one of 40 starts a new line. An item
        // is never split, so one longer than 100 characters would make a longer line.
        if (footer.size() - line_start + 1 + item.size() > 100) {
            footer += "\n";
            line_start = footer.size();
        } else {
            footer += " ";
        }
        footer += item;
    }
    return footer;
}

// The arguments that no verb took, from the innermost verb out.
std::string extra_arguments(const CLI::App& in_verb) {
    std::string extras;
    // remaining() gives just the arguments left at that one level, so the walk goes up through the
    // parents. The application itself has no parent, which ends the loop.
    for (const CLI::App* app = &in_verb; app != nullptr; app = app->get_parent())
        for (const std::string& extra : app->remaining()) extras += (extras.empty() ? "" : " ") + extra;
    return extras;
}

// The option whose value is missing: one given more often than it takes values, or the last
// argument.
const CLI::Option* option_without_value(const CLI::App& in_verb, int in_argc, char** in_argv) {
    for (const CLI::Option* option : in_verb.get_options())
        if (option->count() > static_cast<size_t>(option->get_expected_max())) return option;
    // With no argument after the program name there is nothing to look up. The lookup below gives
    // null when the last argument is no option of this verb, and the caller then falls back to the
    // parser's own words. For "list synth --capacity" it finds --capacity.
    if (in_argc < 2) return nullptr;
    return in_verb.get_option_no_throw(in_argv[in_argc - 1]);
}

// The options of a verb as they are typed ("--from", "-h").
std::vector<std::string> option_names(const CLI::App& in_verb) {
    std::vector<std::string> names;
    for (const CLI::Option* option : in_verb.get_options()) {
        // CLI11 stores the names without their dashes, and they are put back so that they compare
        // with what was typed. Positional arguments have neither long nor short names and so add
        // nothing.
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// The first argument that no verb took and that looks like an option: a misspelt one.
std::string unknown_option(const CLI::App& in_verb) {
    // The innermost verb is searched first. A lone "-" is not counted as an option, since it is a
    // plain argument, such as the one save takes for standard output.
    for (const CLI::App* app = &in_verb; app != nullptr; app = app->get_parent())
        for (const std::string& extra : app->remaining())
            if (extra.size() > 1 && extra[0] == '-') return extra;
    return std::string();
}

// "unknown option '--form' (did you mean '--from'?)"
std::string unknown_option_problem(const CLI::App& in_verb, const std::string& in_option) {
    // Only the part before the equals sign is compared and shown: "--form=a.json" is looked up as
    // "--form", as the value would spoil the comparison.
    const size_t equals = in_option.find('=');
    const std::string option = equals == std::string::npos ? in_option : in_option.substr(0, equals);
    std::string near = closest_word(option, option_names(in_verb));
    // "-from" is "--from" with one dash: the option meant, whatever its length.
    if (near.empty() && option.rfind("--", 0) != 0) {
        // Adding one dash to the typed "-from" gives "--from", which is then compared for
        // equality. This pass runs only when the search for a close word found nothing and the
        // typed option does not begin with two dashes.
        for (const std::string& name : option_names(in_verb))
            if (name == "-" + option) near = name;
    }
    return "unknown option '" + option + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)");
}

// What the parser found wrong, said as the tool says everything else: lower case, naming the
// argument as the help shows it. Where the tool knows the cause (a missing argument, one too
// many, a value outside its range), it says so from the parser's state; only what it does not
// know passes on the parser's own words.
std::string parser_problem(const CLI::App& in_verb, const CLI::Error& in_error, const CommandLine& in_line,
                           int in_argc, char** in_argv) {
    // A misspelt option is the cause of what else is missing (--form for --from).
    const std::string unknown = unknown_option(in_verb);
    if (!unknown.empty()) return unknown_option_problem(in_verb, unknown);
    if (dynamic_cast<const CLI::RequiredError*>(&in_error) != nullptr) {
        // The first missing argument in order of declaration is named, whichever one the parser
        // stopped at. So "dialtrove set" alone asks for the channel before it asks for
        // assignments.
        for (const CLI::Option* option : in_verb.get_options()) {
            if (!option->get_required() || option->count() != 0) continue;
            const std::string item = option->get_name();
            if (item == "channel") return "the channel name is missing; give it after the verb";
            if (item == "assignments") return "no NAME=VALUE given; give one or more, e.g. gain=0.5";
            if (item.rfind("--", 0) == 0) return "option " + item + " is missing";
            return item + " is missing";
        }
        // With an empty filter, get_subcommands({}) gives all subcommands declared; without an
        // argument it gives those that were parsed. The two calls look alike but are not
        // interchangeable. Here the first is needed, and "dialtrove preset" yields "needs one of
        // save, load, list, delete".
        if (!in_verb.get_subcommands({}).empty()) {
            std::string names;
            for (const CLI::App* sub : in_verb.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
            return "'dialtrove " + in_verb.get_name() + "' needs one of " + names;
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&in_error) != nullptr) {
        const std::string extras = extra_arguments(in_verb);
        // Longer arguments with a leading dash were answered at the top of the function, so what
        // can still begin with one here is a lone "-".
        if (extras.rfind("-", 0) == 0) return "unknown option '" + extras + "'";
        return "unexpected argument '" + extras + "'; the verb takes no more";
    }
    // The recorded text is used only for a ValidationError, and only when there is one; a failed
    // check that records nothing falls through to the parser's words.
    if (dynamic_cast<const CLI::ValidationError*>(&in_error) != nullptr && !in_line.problem.empty()) return in_line.problem;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&in_error) != nullptr) {
        const CLI::Option* option = option_without_value(in_verb, in_argc, in_argv);
        if (option != nullptr) return "option " + option->get_name() + " needs a value";
    }
    // "--clamp: Could not convert: ...": the parser's words, in the tool's form.
    const std::string text = in_error.what();
    const size_t colon = text.find(": ");
    std::string line = text;
    if (text.rfind("--", 0) == 0 && colon != std::string::npos)
        line = "option " + text.substr(0, colon) + ": " + text.substr(colon + 2);
    // The result has to stay on one line, whatever line breaks the parser's text holds.
    for (char& c : line)
        if (c == '\n') c = ' ';
    // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast to unsigned char first.
    if (!line.empty()) line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    return line;
}

// One line for a mistake on the command line, naming the verb's help.
std::string usage_line(const CLI::App& in_app, const CLI::Error& in_error, const CommandLine& in_line, int in_argc,
                       char** in_argv) {
    // The call without an argument lists the verbs that were parsed; none means the mistake lies
    // before or in the verb. The cases below are told apart by the first argument: a word, an
    // option, or nothing at all.
    if (in_app.get_subcommands().empty()) {
        const std::string verbs = verb_list();
        if (in_argc > 1 && in_argv[1][0] != '-') {
            std::vector<std::string> names;
            // Takes the names from the declared subcommands, again through the empty filter,
            // because at this point the list of parsed ones is empty.
            for (const CLI::App* verb : in_app.get_subcommands({})) names.push_back(verb->get_name());
            const std::string near = closest_word(in_argv[1], names);
            return std::string("unknown verb '") + in_argv[1] + "'" + (near.empty() ? "" : " (did you mean '" + near + "'?)") +
                   "; the verbs are " + verbs + " (see 'dialtrove --help')";
        }
        if (in_argc > 1) {
            return std::string("unknown option '") + in_argv[1] + "'; give a verb first, one of " + verbs +
                   " (see 'dialtrove --help')";
        }
        return "no verb given; the verbs are " + verbs + " (see 'dialtrove --help')";
    }
    std::string help = "dialtrove";
    const CLI::App* verb = &in_app;
    // Follows the parsed subcommands down to the innermost, adding each name, so a mistake after
    // "preset save" points to 'dialtrove preset save --help'. Taking the front one is enough
    // because each level allows a single subcommand.
    while (!verb->get_subcommands().empty()) {
        verb = verb->get_subcommands().front();
        help += " " + verb->get_name();
    }
    return parser_problem(*verb, in_error, in_line, in_argc, in_argv) + "; see '" + help + " --help'";
}

}  // namespace

// The steps depend on their order: the settings on the application come before the subcommands,
// which inherit some of them; every verb is declared before parsing; and the log and the interrupt
// handler are in place before a verb runs.
int main(int argc, char** argv) {
    CLI::App app{"Share named, typed controls between two running programs and tune them live.", "dialtrove"};
    app.set_version_flag("--version", std::string("dialtrove ") + DIALTROVE_VERSION);
    app.require_subcommand(1);
    // A verb does not pass options it does not know up to the application, so "list synth
    // --version" is reported as a mistake instead of printing the version.
    app.fallthrough(false);
    // A subcommand copies the footer when it is added, so this must stand before the loop. The set
    // verb replaces its copy in its declare function.
    app.footer(exit_code_footer());
    CommandLine line;
    std::vector<std::pair<CLI::App*, const Verb*>> verbs;
    for (const Verb& verb : kVerbs) {
        CLI::App* sub = app.add_subcommand(verb.name, verb.help);
        // CLI11 leaves a subcommand with an empty group name out of the help but still parses it,
        // which is how the demo's second process can be started by name.
        if (verb.help[0] == '\0') sub->group("");
        verb.declare(sub, &line);
        verbs.emplace_back(sub, &verb);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports help and version requests as exceptions too, with exit code 0. For those
        // app.exit prints the text and returns 0; real mistakes get the tool's own line and
        // ExitUsage in place of CLI11's codes.
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        print_note(usage_line(app, error, line, argc, argv));
        return ExitUsage;
    }

    // Comes after parsing, so a usage mistake never gets this far, and before the verb runs, so
    // the library's messages during the run already go where DIALTROVE_LOG says.
    install_library_log();
    sys::install_interrupt_handler();
    Outcome outcome;
    // The application requires exactly one verb, so one run call replaces the default Outcome. Its
    // code becomes the exit code of the process, and its message is printed only on failure.
    for (const auto& verb : verbs)
        if (verb.first->parsed()) outcome = verb.second->run(line);
    if (!outcome.ok()) print_note(outcome.message);
    return outcome.code;
}
