// The MIDI seam on Windows, on the system's WinMM calls: ports are the devices midiIn/midiOut
// list (a loopMIDI port counts as one). Windows makes no ports of a program's own, so --port is
// needed. SysEx is not asked for (no long buffers are given to the driver), so none arrives.
#include <windows.h>
#include <mmsystem.h>

#include <mutex>

#include "midi_ports.h"

namespace dialtrove {
namespace tool {
namespace midi {

namespace {

// Converts in two calls: the first only measures, and its size counts the terminating zero because
// the length is given as -1. "ab" measures 3 and gives a string of 2. Size 1 is an empty text and
// 0 a failed conversion; both return an empty string.
std::string utf8(const wchar_t* in_text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, in_text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string text(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, in_text, -1, &text[0], size, nullptr, nullptr);
    return text;
}

// The place of a name in this list is the WinMM device number, and MidiInput::open passes it to
// midiInOpen. So the list must have one entry for each device, in order.
std::vector<std::string> input_names() {
    std::vector<std::string> names;
    const UINT count = midiInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPSW caps{};
        // A device whose description cannot be read still gets an entry. Skipping it would shift
        // the names after it, and open would take the wrong device.
        if (midiInGetDevCapsW(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR) names.push_back(utf8(caps.szPname));
        else names.push_back("device " + std::to_string(i));
    }
    return names;
}

// Outputs are numbered apart from inputs, so an index found in this list is valid for midiOutOpen
// only.
std::vector<std::string> output_names() {
    std::vector<std::string> names;
    const UINT count = midiOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(i, &caps, sizeof(caps)) == MMSYSERR_NOERROR) names.push_back(utf8(caps.szPname));
        else names.push_back("device " + std::to_string(i));
    }
    return names;
}

std::string listed(const std::vector<std::string>& in_names) {
    std::string seen;
    for (const std::string& name : in_names) seen += (seen.empty() ? "'" : ", '") + name + "'";
    return seen.empty() ? "none" : seen;
}

// An empty list gets its own wording, since there are no names to offer; otherwise the message
// lists the names that could have been asked for.
std::string no_port(const char* in_direction, const std::string& in_wanted, const std::vector<std::string>& in_names) {
    if (in_names.empty())
        return std::string("no MIDI ") + in_direction + " port matches '" + in_wanted +
               "': Windows lists no MIDI " + in_direction + " ports at all (connect the controller, or make a "
               "loopMIDI port)";
    return std::string("no MIDI ") + in_direction + " port matches '" + in_wanted + "'; the ports Windows has: " +
           listed(in_names);
}

std::string mm_error(const char* in_call, MMRESULT in_result) {
    return std::string(in_call) + " failed (MMRESULT " + std::to_string(in_result) + ")";
}

// A channel message's length from its status byte.
size_t short_length(uint8_t in_status) {
    // The driver hands over packed bytes without a count, so the length must come from the status.
    // Real-time messages (0xF8 and up) are one byte.
    if (in_status >= 0xF8) return 1;
    // The low four bits hold the channel and are masked off: 0xC5 becomes 0xC0, a program change
    // of 2 bytes, while 0x93 becomes 0x90 and falls to the default of 3.
    switch (in_status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            // System messages use the whole byte: 0xF1 and 0xF3 carry one data byte, 0xF2 carries
            // two, the others here none.
            return in_status == 0xF1 || in_status == 0xF3 ? 2 : in_status == 0xF2 ? 3 : 1;
        default:
            return 3;
    }
}

}  // namespace

// Writes out_problem only when it returns false.
bool check_api(const std::string& in_api, std::string* out_problem) {
    if (in_api == "winmm") return true;
    *out_problem = "the MIDI interface '" + in_api + "' is not one of this system's: winmm";
    return false;
}

const char* default_api() { return "winmm"; }

// With false here the verb's open_input refuses an empty --port before it tries to open anything.
bool virtual_ports_supported(const std::string&) { return false; }

// An empty list is a success too; no_port is what words that case for the user.
bool input_ports(const std::string&, std::vector<std::string>* out_names, std::string*) {
    *out_names = input_names();
    return true;
}

bool output_ports(const std::string&, std::vector<std::string>* out_names, std::string*) {
    *out_names = output_names();
    return true;
}

// ---- MidiInput ---------------------------------------------------------------------------------------

struct MidiInput::State {
    // Null means closed. is_open and close test nothing else, so each failed open must leave it
    // null.
    HMIDIIN handle = nullptr;
    // The driver is given the address of this field, so it must stay in place and unchanged for as
    // long as the handle is open.
    Receive deliver;
    std::string name;
};

namespace {

// Runs on a thread of the system, not the one that opened the port, so what it delivers to must
// guard shared data. Notices such as open and close come through here as well and are passed over.
void CALLBACK on_input(HMIDIIN, UINT in_message, DWORD_PTR in_user, DWORD_PTR in_param1, DWORD_PTR) {
    if (in_message != MIM_DATA) return;
    const Receive& deliver = *reinterpret_cast<const Receive*>(in_user);
    // The status is in the lowest byte: 0x00643C90 unpacks to 0x90, 0x3C, 0x64, a note-on for key
    // 60 with velocity 100.
    const uint8_t bytes[3] = {static_cast<uint8_t>(in_param1 & 0xFF), static_cast<uint8_t>((in_param1 >> 8) & 0xFF),
                              static_cast<uint8_t>((in_param1 >> 16) & 0xFF)};
    deliver(bytes, short_length(bytes[0]));
}

}  // namespace

MidiInput::MidiInput() : m_state(new State) {}
MidiInput::~MidiInput() { close(); }

bool MidiInput::open(const std::string&, const std::string& in_port, const std::string&, Receive in_receive,
                     std::string* out_problem) {
    // Lets a second open replace the first, and ends the old callbacks before the receiver they
    // use is overwritten below.
    close();
    const std::vector<std::string> names = input_names();
    const int at = find_port(names, in_port);
    // An empty name is refused whatever find_port answers for it.
    if (in_port.empty() || at < 0) {
        *out_problem = no_port("input", in_port, names);
        return false;
    }
    // Must be set before midiInOpen, which receives its address.
    m_state->deliver = std::move(in_receive);
    const MMRESULT result = midiInOpen(&m_state->handle, static_cast<UINT>(at),
                                       reinterpret_cast<DWORD_PTR>(&on_input),
                                       reinterpret_cast<DWORD_PTR>(&m_state->deliver), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        m_state->handle = nullptr;
        *out_problem = "cannot open MIDI input '" + names[static_cast<size_t>(at)] + "': " + mm_error("midiInOpen", result);
        return false;
    }
    // An opened device delivers no messages until it is started.
    midiInStart(m_state->handle);
    m_state->name = names[static_cast<size_t>(at)];
    return true;
}

// Does nothing on a closed port, so the destructor may follow an explicit close. The name is kept,
// and port_name still answers with the last port.
void MidiInput::close() {
    if (m_state->handle == nullptr) return;
    midiInStop(m_state->handle);
    midiInReset(m_state->handle);
    midiInClose(m_state->handle);
    m_state->handle = nullptr;
}

bool MidiInput::is_open() const { return m_state->handle != nullptr; }
const std::string& MidiInput::port_name() const { return m_state->name; }

// ---- MidiOutput --------------------------------------------------------------------------------------

struct MidiOutput::State {
    HMIDIOUT handle = nullptr;
    std::string name;
};

MidiOutput::MidiOutput() : m_state(new State) {}
MidiOutput::~MidiOutput() { close(); }

bool MidiOutput::open(const std::string&, const std::string& in_port, const std::string&, std::string* out_problem) {
    close();
    const std::vector<std::string> names = output_names();
    const int at = find_port(names, in_port);
    if (in_port.empty() || at < 0) {
        *out_problem = no_port("output", in_port, names);
        return false;
    }
    // Short messages need no completion notice, hence no callback.
    const MMRESULT result = midiOutOpen(&m_state->handle, static_cast<UINT>(at), 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        m_state->handle = nullptr;
        *out_problem = "cannot open MIDI output '" + names[static_cast<size_t>(at)] + "': " + mm_error("midiOutOpen", result);
        return false;
    }
    m_state->name = names[static_cast<size_t>(at)];
    return true;
}

void MidiOutput::close() {
    if (m_state->handle == nullptr) return;
    // Silences notes still sounding on the device before the handle is given up.
    midiOutReset(m_state->handle);
    midiOutClose(m_state->handle);
    m_state->handle = nullptr;
}

bool MidiOutput::is_open() const { return m_state->handle != nullptr; }
const std::string& MidiOutput::port_name() const { return m_state->name; }

// Takes messages of 1 to 3 bytes, what one DWORD message can carry; longer ones such as SysEx
// return false unsent.
bool MidiOutput::send(const std::vector<uint8_t>& in_message) {
    if (m_state->handle == nullptr || in_message.empty() || in_message.size() > 3) return false;
    DWORD packed = 0;
    // The first byte goes lowest, the reverse of on_input: {0xB0, 7, 100} packs to 0x006407B0.
    for (size_t i = 0; i < in_message.size(); ++i) packed |= static_cast<DWORD>(in_message[i]) << (8 * i);
    return midiOutShortMsg(m_state->handle, packed) == MMSYSERR_NOERROR;
}

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
