// The MIDI seam on Linux, on RtMidi: JACK (also what PipeWire offers as JACK) by default, or the
// ALSA sequencer when asked. The interface is always named, never left to RtMidi's choice.
#include <algorithm>
#include <mutex>

#include <RtMidi.h>
#include <jack/jack.h>

#include "midi_ports.h"

namespace dialtrove {
namespace tool {
namespace midi {

namespace {

// Any word but "alsa" becomes JACK here; check_api is what refuses an unknown one.
RtMidi::Api api_of(const std::string& in_api) { return in_api == "alsa" ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK; }

// The JACK library writes each failed connection to standard error in lines of its own (five
// for a missing server, at each look for a port); the tool says it once, in its own words.
void quiet(const char*) {}
struct QuietJack {
    QuietJack() {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    }
};
// Nothing reads this object: it is there for its constructor, which sets both handlers during
// static initialization. They hold for the whole process.
const QuietJack g_quiet_jack;

// RtMidi reports what went wrong through a callback (or by throwing); the last text is kept.
struct Problems {
    std::string last;
};

// With this callback set, RtMidi calls it instead of throwing, so a failed call returns as usual
// and its caller has to look at Problems.
void on_error(RtMidiError::Type in_type, const std::string& in_text, void* in_user) {
    if (in_type == RtMidiError::WARNING || in_type == RtMidiError::DEBUG_WARNING) {
        // "JACK server not running?" comes as a warning; it is the reason a list stays empty.
        if (in_text.find("JACK server") == std::string::npos) return;
    }
    static_cast<Problems*>(in_user)->last = in_text;
}

std::string service_problem(const std::string& in_api, const std::string& in_text) {
    if (in_api == "alsa")
        return "the ALSA sequencer is not there (" + in_text + "); load snd-seq, or use --api jack";
    return "no JACK server is running (" + in_text +
           "); start one (jackd, qjackctl, or PipeWire's JACK), or use --api alsa";
}

template <typename Port>
bool list_ports(const std::string& in_api, std::vector<std::string>* out_names, std::string* out_problem) {
    // Declared ahead of the port so that it outlives it, as the port keeps its address.
    Problems problems;
    try {
        Port port(api_of(in_api), "dialtrove list");
        // The constructor above runs before the callback is set, so its errors are thrown; this is
        // why both the catch and the test of problems are needed.
        port.setErrorCallback(on_error, &problems);
        const unsigned int count = port.getPortCount();
        std::vector<std::string> names;
        for (unsigned int i = 0; i < count; ++i) names.push_back(port.getPortName(i));
        // An empty list is a failure only when a problem was noted too. A running JACK server
        // without MIDI ports gives true and no names; a missing server gives false.
        if (count == 0 && !problems.last.empty()) {
            *out_problem = service_problem(in_api, problems.last);
            return false;
        }
        *out_names = names;
        return true;
    } catch (const RtMidiError& error) {
        *out_problem = service_problem(in_api, error.getMessage());
        return false;
    }
}

// The port to connect to, or a problem that names the ports there are.
template <typename Port>
bool choose_port(const std::string& in_api, const std::string& in_wanted, const char* in_direction,
                 unsigned int* out_index, std::string* out_name, std::string* out_problem) {
    std::vector<std::string> names;
    if (!list_ports<Port>(in_api, &names, out_problem)) return false;
    // The place in names is also RtMidi's port number, as the list was filled in that order, so it
    // holds only until ports come or go.
    const int at = find_port(names, in_wanted);
    if (at < 0) {
        std::string seen;
        for (const std::string& name : names) seen += (seen.empty() ? "'" : ", '") + name + "'";
        *out_problem = std::string("no MIDI ") + in_direction + " port matches '" + in_wanted + "'; the ports " +
                       (in_api == "alsa" ? "ALSA" : "JACK") + " has: " + (seen.empty() ? "none" : seen);
        return false;
    }
    *out_index = static_cast<unsigned int>(at);
    *out_name = names[static_cast<size_t>(at)];
    return true;
}

// in_user is the address of State's deliver, which must hold a callable function. The bytes belong
// to RtMidi, so a receiver that needs them later has to copy them.
void receive(double, std::vector<unsigned char>* in_message, void* in_user) {
    const Receive& deliver = *static_cast<const Receive*>(in_user);
    if (in_message != nullptr && !in_message->empty()) deliver(in_message->data(), in_message->size());
}

}  // namespace

bool check_api(const std::string& in_api, std::string* out_problem) {
    if (in_api == "jack" || in_api == "alsa") return true;
    *out_problem = "the MIDI interface '" + in_api + "' is not one of this system's: jack or alsa";
    return false;
}

const char* default_api() { return "jack"; }

// Both interfaces let a program make its own ports, so the word is not looked at.
bool virtual_ports_supported(const std::string&) { return true; }

bool input_ports(const std::string& in_api, std::vector<std::string>* out_names, std::string* out_problem) {
    return list_ports<RtMidiIn>(in_api, out_names, out_problem);
}

bool output_ports(const std::string& in_api, std::vector<std::string>* out_names, std::string* out_problem) {
    return list_ports<RtMidiOut>(in_api, out_names, out_problem);
}

// ---- MidiInput ---------------------------------------------------------------------------------------

struct MidiInput::State {
    std::unique_ptr<RtMidiIn> port;
    // The port keeps the addresses of problems and deliver. State stays in one place on the heap,
    // so they hold until close() lets the port go.
    Problems problems;
    Receive deliver;
    std::string name;
};

MidiInput::MidiInput() : m_state(new State) {}
// Members are destroyed last to first, so without this close the port would outlive the deliver
// and problems it points to.
MidiInput::~MidiInput() { close(); }

bool MidiInput::open(const std::string& in_api, const std::string& in_port, const std::string& in_virtual_name,
                     Receive in_receive, std::string* out_problem) {
    // The old port must be gone before deliver is replaced, since its callback may be running on
    // another thread.
    close();
    m_state->deliver = std::move(in_receive);
    m_state->problems.last.clear();
    try {
        unsigned int index = 0;
        std::string name;
        if (!in_port.empty() && !choose_port<RtMidiIn>(in_api, in_port, "input", &index, &name, out_problem))
            return false;
        m_state->port.reset(new RtMidiIn(api_of(in_api), "dialtrove"));
        m_state->port->setErrorCallback(on_error, &m_state->problems);
        // SysEx reaches the parser, which skips it whatever its length; timing and sensing do not.
        m_state->port->ignoreTypes(false, true, true);
        // Set before the port opens, so that the first message already has somewhere to go.
        m_state->port->setCallback(receive, &m_state->deliver);
        if (in_port.empty()) {
            m_state->port->openVirtualPort(in_virtual_name);
            // The name of a port just made was not looked up in a list, so it is put together from
            // the client's name and its own: "in" gives "dialtrove:in".
            name = "dialtrove:" + in_virtual_name;
        } else {
            m_state->port->openPort(index, in_virtual_name);
        }
        // RtMidi's isPortOpen does not count virtual ports, so false alone is no failure; it takes
        // a noted problem as well.
        if (!m_state->port->isPortOpen() && !m_state->problems.last.empty()) {
            *out_problem = service_problem(in_api, m_state->problems.last);
            m_state->port.reset();
            return false;
        }
        m_state->name = name;
        return true;
    } catch (const RtMidiError& error) {
        *out_problem = service_problem(in_api, error.getMessage());
        m_state->port.reset();
        return false;
    }
}

// Does nothing when no port is held. The callback is cancelled before the port closes, and the
// port is let go even if RtMidi throws. port_name() keeps the last name.
void MidiInput::close() {
    if (!m_state->port) return;
    try {
        m_state->port->cancelCallback();
        m_state->port->closePort();
    } catch (const RtMidiError&) {
    }
    m_state->port.reset();
}

bool MidiInput::is_open() const { return m_state->port != nullptr; }
const std::string& MidiInput::port_name() const { return m_state->name; }

// ---- MidiOutput --------------------------------------------------------------------------------------

struct MidiOutput::State {
    std::unique_ptr<RtMidiOut> port;
    Problems problems;
    std::string name;
};

MidiOutput::MidiOutput() : m_state(new State) {}
MidiOutput::~MidiOutput() { close(); }

// Takes the same path as MidiInput::open, without a receiver. Its client name differs from the
// input's, so the two show up apart in the system's lists. A failed lookup or a throw leaves the
// output closed.
bool MidiOutput::open(const std::string& in_api, const std::string& in_port, const std::string& in_virtual_name,
                      std::string* out_problem) {
    close();
    try {
        unsigned int index = 0;
        std::string name;
        if (!in_port.empty() && !choose_port<RtMidiOut>(in_api, in_port, "output", &index, &name, out_problem))
            return false;
        m_state->port.reset(new RtMidiOut(api_of(in_api), "dialtrove feedback"));
        m_state->port->setErrorCallback(on_error, &m_state->problems);
        if (in_port.empty()) {
            m_state->port->openVirtualPort(in_virtual_name);
            name = "dialtrove feedback:" + in_virtual_name;
        } else {
            m_state->port->openPort(index, in_virtual_name);
        }
        m_state->name = name;
        return true;
    } catch (const RtMidiError& error) {
        *out_problem = service_problem(in_api, error.getMessage());
        m_state->port.reset();
        return false;
    }
}

void MidiOutput::close() {
    if (!m_state->port) return;
    try {
        m_state->port->closePort();
    } catch (const RtMidiError&) {
    }
    m_state->port.reset();
}

bool MidiOutput::is_open() const { return m_state->port != nullptr; }
const std::string& MidiOutput::port_name() const { return m_state->name; }

// False when closed or when RtMidi throws. The port is kept after a throw, so a later send may
// still get through.
bool MidiOutput::send(const std::vector<uint8_t>& in_message) {
    if (!m_state->port) return false;
    try {
        m_state->port->sendMessage(in_message.data(), in_message.size());
        return true;
    } catch (const RtMidiError&) {
        return false;
    }
}

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
