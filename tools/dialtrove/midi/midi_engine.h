// The MIDI mapping engine, without any I/O: bytes from a port become messages (running status,
// SysEx and real-time bytes in between, truncated messages dropped), messages become changes of
// the mapped controls (7-bit and 14-bit CCs, NRPN, pitch bend, notes, program change; absolute or
// relative, linear or log, with pickup), changes are coalesced per control until the channel
// takes them, and values changed elsewhere become the mapped message again (feedback), without
// echoing what the controller itself just sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialtrove.h"

namespace dialtrove {
namespace tool {
namespace midi {

// ---- Messages ------------------------------------------------------------------------------------

enum class MessageKind : uint8_t {
    NoteOff,
    NoteOn,
    PolyPressure,
    ControlChange,
    ProgramChange,
    ChannelPressure,
    PitchBend,
};

struct MidiMessage {
    MessageKind kind = MessageKind::ControlChange;
    uint8_t channel = 0;  // 0..15 on the wire (shown as 1..16)
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

// "CC 7 = 64 on channel 1", for the lines the verb prints.
std::string describe_message(const MidiMessage& in_message);

// A byte stream as a port delivers it, to channel messages. Running status is kept across
// calls; real-time bytes (F8..FF) may come anywhere and change nothing; SysEx of any length is
// skipped up to its end (F7) or the next status byte; a message cut short by a status byte, and
// data bytes without a status, are dropped and counted.
class MidiParser {
public:
    void feed(const uint8_t* in_bytes, size_t in_size, std::vector<MidiMessage>* out_messages);
    size_t dropped() const { return m_dropped; }     // truncated messages and stray data bytes
    size_t sysex() const { return m_sysex; }         // SysEx messages skipped
    void reset();

private:
    uint8_t m_status = 0;  // the running status, 0 when none
    uint8_t m_data[2] = {0, 0};
    int m_have = 0;
    int m_skip = 0;  // data bytes of a system common message still to come
    bool m_in_sysex = false;
    size_t m_dropped = 0;
    size_t m_sysex = 0;
};

// ---- Mappings ------------------------------------------------------------------------------------

enum class Source : uint8_t { ControlChange, ControlChange14, Nrpn, PitchBend, Note, ProgramChange };
enum class Encoder : uint8_t { Absolute, RelativeTwos, RelativeOffset };
enum class Curve : uint8_t { Linear, Log };
enum class Button : uint8_t { Toggle, Momentary };

// The words the mapping file uses: "cc", "cc14", "nrpn", "pitchbend", "note", "program";
// "absolute", "relative-twos", "relative-offset"; "linear", "log"; "toggle", "momentary".
const char* source_word(Source in_source);
bool source_from_word(const std::string& in_word, Source* out_source);
const char* encoder_word(Encoder in_encoder);
bool encoder_from_word(const std::string& in_word, Encoder* out_encoder);
const char* curve_word(Curve in_curve);
bool curve_from_word(const std::string& in_word, Curve* out_curve);
const char* button_word(Button in_button);
bool button_from_word(const std::string& in_word, Button* out_button);

struct Mapping {
    std::string control;   // "gain", or one component: "offset.y", "tint.r"
    Source source = Source::ControlChange;
    int midi_channel = 0;  // 1..16; 0 takes every channel (and feedback goes on channel 1)
    int number = 0;        // CC 0..127 (cc14: the MSB's number 0..31), NRPN 0..16383, note 0..127
    bool has_range = false;
    double low = 0.0;      // the value at the message's lowest; above high for an inverted mapping
    double high = 0.0;
    Encoder encoder = Encoder::Absolute;
    Curve curve = Curve::Linear;
    Button button = Button::Toggle;
    bool pickup = true;
    bool feedback = true;
    double step = 0.0;     // relative encoders: the change per tick; 0: the control's step, else 1/127 of the range
    std::vector<std::string> presets;  // program change: preset per program number; empty: the presets in name order
};

// Whether two mappings listen to the same message (learning a knob again replaces its mapping).
bool same_source(const Mapping& in_a, const Mapping& in_b);
// "CC 7 on channel 1", "14-bit CC 1/33 on any channel", "NRPN 1000", "note 60", ...
std::string describe_source(const Mapping& in_mapping);

// ---- The engine ----------------------------------------------------------------------------------

// One fire of an event, or a value of a control, that the channel should take.
struct PendingChanges {
    std::map<size_t, CtrlPlus> values;  // by description index: the latest value of each control
    std::vector<size_t> fires;          // events fired, one entry per fire, in order
    std::vector<int> programs;          // program changes taken (program numbers 0..127), in order
    bool empty() const { return values.empty() && fires.empty() && programs.empty(); }
    void clear() {
        values.clear();
        fires.clear();
        programs.clear();
    }
};

// What became of one message.
enum class Taken : uint8_t {
    Unmapped,        // no mapping listens to it
    Applied,         // it changed a value (pending)
    WaitingPickup,   // an absolute knob that has not yet passed the control's value
    Unchanged,       // mapped, but it changes nothing (a button's release, the same value)
    Partial,         // a part of a longer message (an NRPN's parameter number, a 14-bit MSB alone)
};

struct Counts {
    size_t messages = 0;
    size_t applied = 0;
    size_t unmapped = 0;
    size_t waiting_pickup = 0;
};

class MidiEngine {
public:
    // Takes the mappings that fit the descriptions; each that does not (a missing control, a kind
    // it cannot drive, a range outside the control's, a read-only control it would set) is left
    // out with one line in *out_problems. Keeps the pickup and feedback state of mappings that stay.
    void configure(const std::vector<Mapping>& in_mappings, const std::vector<CtrlPlusInfo>& in_descriptions,
                   std::vector<std::string>* out_problems);
    size_t mapping_count() const { return m_active.size() + m_programs.size(); }
    // The preset list of the program mapping that takes a program change on in_channel (0..15), or
    // null when none does.
    const Mapping* program_mapping(uint8_t in_channel) const;

    // One message, against the values the channel holds (one per description, in order; pending
    // changes are taken into account): what it changes goes into *io_pending. in_now_ms is a
    // steady clock, for the feedback's hold.
    Taken take(const MidiMessage& in_message, const std::vector<CtrlPlus>& in_values, double in_now_ms,
                 PendingChanges* io_pending);

    // The values of the channel as they stand now (set values; reported ones where the program
    // reports them, for feedback), to be called after each look at the channel. A value that
    // differs from what this engine last set or saw is a change made elsewhere: the control's
    // absolute knobs wait for pickup again, and the feedback message of each mapping whose
    // encoded value differs from what the controller last sent or was sent goes into *out_bytes
    // (a whole message each). A mapping that the controller moved in the last in_hold_ms is
    // left alone until then, so that a value that comes back does not fight the hand on the knob.
    void follow(const std::vector<CtrlPlus>& in_values, const std::vector<CtrlPlus>& in_shown, double in_now_ms,
                std::vector<std::vector<uint8_t>>* out_bytes, double in_hold_ms = 250.0);
    // What the channel now holds after an update of this engine's pending changes: not a change
    // made elsewhere.
    void applied(const PendingChanges& in_changes);

    const Counts& counts() const { return m_counts; }

private:
    struct Active {
        Mapping mapping;
        size_t index = 0;       // the control's description
        int component = -1;     // -1: the whole value
        uint32_t type = 0;
        double low = 0.0, high = 0.0;
        double step_t = 0.0;    // relative: the change of the position per tick
        bool integer = false;
        bool feedback_only = false;  // a read-only control: its value goes out, nothing comes in
        double color_scale = 1.0;  // Color: bytes 0..255
        // State
        bool engaged = false;    // pickup: the knob has taken over
        double last_t = -1.0;    // the knob's last position, -1 unknown
        int last_raw = -1;       // the raw value last received or sent, -1 none
        double last_input_ms = -1e18;
        bool pressed = false;    // a button (CC or note) is down
    };
    struct NrpnState {
        int parameter = -1;  // the NRPN selected, -1 none (or an RPN)
        int msb = 0;
        int value = 0;
        bool have = false;
    };

    Taken take_raw(Active& io_active, int in_raw, int in_max, const std::vector<CtrlPlus>& in_values,
                     double in_now_ms, PendingChanges* io_pending);
    Taken take_relative(Active& io_active, int in_ticks, const std::vector<CtrlPlus>& in_values, double in_now_ms,
                          PendingChanges* io_pending);
    Taken take_button(Active& io_active, bool in_down, int in_raw, const std::vector<CtrlPlus>& in_values,
                        double in_now_ms, PendingChanges* io_pending);
    CtrlPlus current(const Active& in_active, const std::vector<CtrlPlus>& in_values,
                     const PendingChanges& in_pending) const;
    double number_of(const Active& in_active, const CtrlPlus& in_value) const;
    void put(Active& io_active, double in_number, const std::vector<CtrlPlus>& in_values, PendingChanges* io_pending);
    double to_number(const Active& in_active, double in_t) const;
    double to_position(const Active& in_active, double in_number) const;
    void encode(const Active& in_active, int in_raw, std::vector<std::vector<uint8_t>>* out_bytes) const;
    static int raw_max(Source in_source);

    std::vector<Active> m_active;
    std::vector<Mapping> m_programs;  // program change mappings
    std::vector<CtrlPlusInfo> m_descriptions;
    std::map<size_t, CtrlPlus> m_known;  // by description index: what the channel last held
    uint8_t m_cc14_msb[16][32] = {};
    NrpnState m_nrpn[16];
    Counts m_counts;
};

// ---- Learning --------------------------------------------------------------------------------------

// The mapping that a burst of messages from one moved control suggests: an NRPN when its
// parameter number came, a 14-bit CC when a CC below 32 came with its LSB (number + 32), else
// the first CC, note, pitch bend or program change. False when none of them came.
bool learn_mapping(const std::vector<MidiMessage>& in_burst, Mapping* out_mapping);

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
