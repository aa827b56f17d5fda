// The MIDI seam: the system's MIDI ports in the tool's own terms, one implementation file per
// system (midi_ports_rtmidi.cpp on Linux, on Debian's RtMidi; midi_ports_win32.cpp on Windows, on
// the system's WinMM calls). Bytes arrive on the system's thread, whole messages or not: the
// engine's parser takes them as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dialtrove {
namespace tool {
namespace midi {

// The system interface ports go through: on Linux "jack" (the default) or "alsa"; on Windows
// only "winmm". False, with *out_problem naming the choices, for another.
bool check_api(const std::string& in_api, std::string* out_problem);
const char* default_api();
// Whether the system can make ports of the tool's own that other programs connect to.
bool virtual_ports_supported(const std::string& in_api);

// The names of the ports there are now. False, with *out_problem, when the system's MIDI
// service is not there (no JACK server, no ALSA sequencer).
bool input_ports(const std::string& in_api, std::vector<std::string>* out_names, std::string* out_problem);
bool output_ports(const std::string& in_api, std::vector<std::string>* out_names, std::string* out_problem);

// The one port among in_names that in_wanted names: the same name, else the only one that holds
// it (case ignored). -1 when none or several do.
int find_port(const std::vector<std::string>& in_names, const std::string& in_wanted);

using Receive = std::function<void(const uint8_t* in_bytes, size_t in_size)>;

class MidiInput {
public:
    MidiInput();
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;
    // Opens the port named in_port (find_port), or, with an empty in_port, a port of this
    // program's own named in_virtual_name. in_receive is called on the system's thread.
    bool open(const std::string& in_api, const std::string& in_port, const std::string& in_virtual_name,
              Receive in_receive, std::string* out_problem);
    void close();
    bool is_open() const;
    const std::string& port_name() const;  // the port's full name as the system lists it

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class MidiOutput {
public:
    MidiOutput();
    ~MidiOutput();
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;
    bool open(const std::string& in_api, const std::string& in_port, const std::string& in_virtual_name,
              std::string* out_problem);
    void close();
    bool is_open() const;
    const std::string& port_name() const;
    // One whole channel message (1 to 3 bytes).
    bool send(const std::vector<uint8_t>& in_message);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
