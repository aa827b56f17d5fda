// midi: a MIDI controller tunes a channel (docs/midi.md). Mapped messages from an input port
// become updates of the named controls, with set's checks; values changed elsewhere go out as
// the mapped messages to an output port, for motor faders and LED rings.
#pragma once

#include <cstdint>
#include <string>

#include "outcome.h"

namespace dialtrove {
namespace tool {

struct MidiOptions {
    std::string channel;
    std::string port;        // the input to connect to; empty: a port of its own, "dialtrove CHANNEL"
    std::string output;      // the feedback output; empty: the one --port names, or a port of its own
    bool no_feedback = false;
    std::string map_file;    // empty: the channel's file in the user's data folder
    std::string learn;       // learn the control of this name from the next message, then exit
    bool learn_interactively = false;  // --learn without a name: ask in the terminal, control by control
    std::string encoder;     // with learn: absolute, relative-twos or relative-offset
    std::string api;         // empty: the system's default (jack on Linux, winmm on Windows)
    bool list_ports = false;
    uint32_t interval_ms = 5;  // the shortest time between two updates; messages in between are coalesced
};

Outcome run_midi(const MidiOptions& in_options);

}  // namespace tool
}  // namespace dialtrove
