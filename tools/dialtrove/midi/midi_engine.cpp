/*
 * Turns MIDI bytes into changes of a channel's controls, and control values back into MIDI bytes.
 * MidiParser cuts the bytes into messages; MidiEngine::configure checks the mappings against the
 * descriptions and keeps the usable ones; take runs a message through them and collects the new
 * values in PendingChanges. Changes that were sent must come back through applied before follow
 * sees the values, or follow takes them for someone else's. Between a raw MIDI number and a
 * control's number stands a position from 0 to 1, converted by to_number and to_position.
 * learn_mapping works apart from the engine, on a burst of messages.
 */
#include "midi_engine.h"

#include <algorithm>
#include <cmath>

#include "kinds.h"
#include "value_text.h"
#include "wording.h"

namespace dialtrove {
namespace tool {
namespace midi {

namespace {

// The CCs that carry NRPN and RPN selections and their data.
constexpr uint8_t kDataEntryMsb = 6;
constexpr uint8_t kDataEntryLsb = 38;
constexpr uint8_t kDataIncrement = 96;
constexpr uint8_t kDataDecrement = 97;
constexpr uint8_t kNrpnLsb = 98;
constexpr uint8_t kNrpnMsb = 99;
constexpr uint8_t kRpnLsb = 100;
constexpr uint8_t kRpnMsb = 101;

// Data bytes a channel message of this status takes.
int data_length(uint8_t in_status) {
    switch (in_status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        default:
            return 2;
    }
}

MessageKind kind_of(uint8_t in_status) {
    switch (in_status & 0xF0) {
        case 0x80: return MessageKind::NoteOff;
        case 0x90: return MessageKind::NoteOn;
        case 0xA0: return MessageKind::PolyPressure;
        case 0xB0: return MessageKind::ControlChange;
        case 0xC0: return MessageKind::ProgramChange;
        case 0xD0: return MessageKind::ChannelPressure;
        default: return MessageKind::PitchBend;
    }
}

std::string channel_text(int in_channel) {
    return in_channel == 0 ? "any channel" : "channel " + std::to_string(in_channel);
}

// Mappings count MIDI channels 1 to 16 with 0 for any, while messages carry 0 to 15: a mapping to
// channel 1 matches a message with channel 0.
bool matches_channel(const Mapping& in_mapping, uint8_t in_channel) {
    return in_mapping.midi_channel == 0 || in_mapping.midi_channel == in_channel + 1;
}

// The component letters of a kind: x, y, z, w for the vectors, r, g, b, a for the colours.
int component_index(uint32_t in_type, const std::string& in_letter) {
    // The result -1 stands for no such component: not exactly one letter, a letter outside the
    // set, or one past the kind's count, such as z for a vector of two. An empty letter ends here
    // too.
    const std::string letters = (in_type == CtrlType::Color || in_type == CtrlType::Colorf) ? "rgba" : "xyzw";
    if (in_letter.size() != 1) return -1;
    const size_t at = letters.find(in_letter[0]);
    if (at == std::string::npos || static_cast<int>(at) >= component_count(in_type)) return -1;
    return static_cast<int>(at);
}

std::string format_number(double in_number) { return format_float(static_cast<float>(in_number)); }

// Folds the results of several mappings that one message reaches into one: if a knob drives two
// controls and only one changes, the message counts as Applied. A result not ranked by name gets
// 0, the weakest.
Taken stronger(Taken in_a, Taken in_b) {
    auto rank = [](Taken in_taken) {
        switch (in_taken) {
            case Taken::Applied: return 4;
            case Taken::WaitingPickup: return 3;
            case Taken::Unchanged: return 2;
            case Taken::Partial: return 1;
            default: return 0;
        }
    };
    return rank(in_a) >= rank(in_b) ? in_a : in_b;
}

// A word and the number of the enumerator it stands for. from_word and to_word cast between the
// two, so the numbers in the tables must stay equal to the enumerators' values.
struct Word {
    const char* word;
    uint8_t value;
};
constexpr Word kSources[] = {{"cc", 0}, {"cc14", 1}, {"nrpn", 2}, {"pitchbend", 3}, {"note", 4}, {"program", 5}};
constexpr Word kEncoders[] = {{"absolute", 0}, {"relative-twos", 1}, {"relative-offset", 2}};
constexpr Word kCurves[] = {{"linear", 0}, {"log", 1}};
constexpr Word kButtons[] = {{"toggle", 0}, {"momentary", 1}};

template <size_t N, typename T>
bool from_word(const Word (&in_words)[N], const std::string& in_word, T* out_value) {
    for (const Word& word : in_words) {
        if (in_word == word.word) {
            *out_value = static_cast<T>(word.value);
            return true;
        }
    }
    return false;
}

template <size_t N, typename T>
const char* to_word(const Word (&in_words)[N], T in_value) {
    for (const Word& word : in_words)
        if (word.value == static_cast<uint8_t>(in_value)) return word.word;
    return "?";
}

}  // namespace

const char* source_word(Source in_source) { return to_word(kSources, in_source); }
bool source_from_word(const std::string& in_word, Source* out_source) { return from_word(kSources, in_word, out_source); }
const char* encoder_word(Encoder in_encoder) { return to_word(kEncoders, in_encoder); }
bool encoder_from_word(const std::string& in_word, Encoder* out_encoder) {
    return from_word(kEncoders, in_word, out_encoder);
}
const char* curve_word(Curve in_curve) { return to_word(kCurves, in_curve); }
bool curve_from_word(const std::string& in_word, Curve* out_curve) { return from_word(kCurves, in_word, out_curve); }
const char* button_word(Button in_button) { return to_word(kButtons, in_button); }
bool button_from_word(const std::string& in_word, Button* out_button) { return from_word(kButtons, in_word, out_button); }

// Channels are shown as 1 to 16. A pitch bend is put together from two 7-bit halves, the low one
// first: 0 and 64 give 8192, the centre.
std::string describe_message(const MidiMessage& in_message) {
    const std::string on = " on channel " + std::to_string(in_message.channel + 1);
    switch (in_message.kind) {
        case MessageKind::NoteOff: return "note " + std::to_string(in_message.data1) + " off" + on;
        case MessageKind::NoteOn:
            return "note " + std::to_string(in_message.data1) + " on, velocity " + std::to_string(in_message.data2) + on;
        case MessageKind::PolyPressure: return "pressure of note " + std::to_string(in_message.data1) + on;
        case MessageKind::ControlChange:
            return "CC " + std::to_string(in_message.data1) + " = " + std::to_string(in_message.data2) + on;
        case MessageKind::ProgramChange: return "program " + std::to_string(in_message.data1) + on;
        case MessageKind::ChannelPressure: return "channel pressure " + std::to_string(in_message.data1) + on;
        case MessageKind::PitchBend:
            return "pitch bend " + std::to_string(in_message.data1 | (in_message.data2 << 7)) + on;
    }
    return "a message";
}

// ---- MidiParser ------------------------------------------------------------------------------------

void MidiParser::reset() {
    // Drops a half-read message and the running status, so data bytes yield no message until a new
    // status arrives. The m_dropped and m_sysex counts stay.
    m_status = 0;
    m_have = 0;
    m_skip = 0;
    m_in_sysex = false;
}

// Works byte by byte and keeps its state between calls, so a message may be split over two
// buffers. A status stays in force for the data that follows (running status): B0 07 40 07 41
// gives CC 7 = 64 and then CC 7 = 65. Messages are appended to out_messages; what it already holds
// stays.
void MidiParser::feed(const uint8_t* in_bytes, size_t in_size, std::vector<MidiMessage>* out_messages) {
    for (size_t i = 0; i < in_size; ++i) {
        const uint8_t byte = in_bytes[i];
        if (byte >= 0xF8) continue;  // real-time: a clock, start, stop or sensing, anywhere
        if (m_skip > 0 && !(byte & 0x80)) {
            --m_skip;  // the data of a system common message
            continue;
        }
        m_skip = 0;
        if (byte & 0x80) {
            // Any status byte that gets here ends a SysEx, not only 0xF7. The SysEx is counted in
            // either case, and another status then goes on to be handled as itself.
            if (m_in_sysex) {
                m_in_sysex = false;
                ++m_sysex;
                if (byte == 0xF7) continue;  // the end of the SysEx
            }
            if (m_have > 0) ++m_dropped;  // a message cut short by this status
            m_have = 0;
            if (byte == 0xF0) {
                m_in_sysex = true;
                m_status = 0;
            } else if (byte >= 0xF0) {
                // System common messages carry no control; they end the running status.
                m_status = 0;
                // Song position (0xF2) has two data bytes, 0xF1 and 0xF3 have one, the others
                // none; without the skip those bytes would count as dropped.
                m_skip = byte == 0xF2 ? 2 : (byte == 0xF1 || byte == 0xF3) ? 1 : 0;
            } else {
                m_status = byte;
            }
            continue;
        }
        if (m_in_sysex) continue;
        if (m_status == 0) {
            ++m_dropped;  // a data byte without a status
            continue;
        }
        m_data[m_have++] = byte;
        if (m_have < data_length(m_status)) continue;
        MidiMessage message;
        message.kind = kind_of(m_status);
        message.channel = m_status & 0x0F;
        message.data1 = m_data[0];
        message.data2 = m_have > 1 ? m_data[1] : 0;
        // By MIDI's rule a note on with velocity 0 is a release. A NoteOn that leaves here has a
        // velocity of 1 to 127, so take and learn_mapping can read it as a press.
        if (message.kind == MessageKind::NoteOn && message.data2 == 0) message.kind = MessageKind::NoteOff;
        out_messages->push_back(message);
        m_have = 0;  // the status runs on
    }
}

// ---- Mappings --------------------------------------------------------------------------------------

bool same_source(const Mapping& in_a, const Mapping& in_b) {
    // The channels are compared as written: 0 for any channel and 1 are different sources, though
    // both would match a message on channel 1. Pitch bend and program change have no number, so
    // theirs is not compared.
    if (in_a.source != in_b.source || in_a.midi_channel != in_b.midi_channel) return false;
    if (in_a.source == Source::PitchBend || in_a.source == Source::ProgramChange) return true;
    return in_a.number == in_b.number;
}

std::string describe_source(const Mapping& in_mapping) {
    const std::string on = " on " + channel_text(in_mapping.midi_channel);
    const std::string number = std::to_string(in_mapping.number);
    switch (in_mapping.source) {
        case Source::ControlChange: return "CC " + number + on;
        case Source::ControlChange14: return "14-bit CC " + number + "/" + std::to_string(in_mapping.number + 32) + on;
        case Source::Nrpn: return "NRPN " + number + on;
        case Source::PitchBend: return "pitch bend" + on;
        case Source::Note: return "note " + number + on;
        case Source::ProgramChange: return "program change" + on;
    }
    return "a message";
}

// ---- MidiEngine ------------------------------------------------------------------------------------

int MidiEngine::raw_max(Source in_source) {
    switch (in_source) {
        case Source::ControlChange14:
        case Source::Nrpn:
        case Source::PitchBend:
            return 16383;
        default:
            return 127;
    }
}

const Mapping* MidiEngine::program_mapping(uint8_t in_channel) const {
    for (const Mapping& mapping : m_programs)
        if (matches_channel(mapping, in_channel)) return &mapping;
    return nullptr;
}

// Replaces mappings and descriptions together, since each kept mapping's index points into the
// descriptions. A mapping that fails a check is left out with one line in out_problems and the
// others go on, so a partly fitting map still works. Problems are appended; the list is not
// cleared.
void MidiEngine::configure(const std::vector<Mapping>& in_mappings, const std::vector<CtrlPlusInfo>& in_descriptions,
                           std::vector<std::string>* out_problems) {
    std::vector<Active> before = std::move(m_active);
    m_known.clear();  // indexes of the descriptions before
    m_active.clear();
    m_programs.clear();
    m_descriptions = in_descriptions;
    for (const Mapping& mapping : in_mappings) {
        const std::string what = "the mapping of " + describe_source(mapping);
        auto refuse = [&](const std::string& in_why) {
            out_problems->push_back(what + " is left out: " + in_why);
        };
        // A 14-bit CC stops at 31 because its fine half is sent as the number plus 32, up to 63.
        const int maximum = mapping.source == Source::Nrpn ? 16383 : mapping.source == Source::ControlChange14 ? 31 : 127;
        if (mapping.midi_channel < 0 || mapping.midi_channel > 16) {
            refuse("its MIDI channel " + std::to_string(mapping.midi_channel) + " is not 1 to 16");
            continue;
        }
        if (mapping.number < 0 || mapping.number > maximum) {
            refuse("its number " + std::to_string(mapping.number) + " is not 0 to " + std::to_string(maximum));
            continue;
        }
        if (mapping.source == Source::ProgramChange) {
            m_programs.push_back(mapping);
            continue;
        }
        Active active;
        active.mapping = mapping;
        std::string name = mapping.control;
        std::string letter;
        // The last dot parts control and component: "env.tint.r" is tried as control "env.tint"
        // with component r. If no control has that name, the whole text is tried, so
        // "filter.cutoff" works too. The split reading wins when both exist.
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) {
            letter = name.substr(dot + 1);
            name = name.substr(0, dot);
        }
        size_t index = in_descriptions.size();
        for (size_t i = 0; i < in_descriptions.size(); ++i)
            if (in_descriptions[i].name == name) index = i;
        if (index == in_descriptions.size()) {
            // A name with a dot may itself be a control's name.
            for (size_t i = 0; i < in_descriptions.size(); ++i)
                if (in_descriptions[i].name == mapping.control) index = i;
            if (index == in_descriptions.size()) {
                refuse("the channel publishes no control '" + escape_controls(name) + "'");
                continue;
            }
            letter.clear();
        }
        const CtrlPlusInfo& info = in_descriptions[index];
        active.index = index;
        active.type = info.type;
        const std::string control = "control '" + escape_controls(info.name) + "'";
        if (info.type == CtrlType::Text) {
            refuse(control + " is text, which a MIDI message cannot give");
            continue;
        }
        // A kind with several components needs the letter, since one message gives one number; a
        // kind with a single value must come without.
        if (component_count(info.type) > 1 || info.type == CtrlType::Color) {
            active.component = component_index(info.type, letter);
            if (active.component < 0) {
                const bool colour = info.type == CtrlType::Color || info.type == CtrlType::Colorf;
                refuse(control + " is a " + kind_label(info.type) + ": map one component of it, such as '" +
                       escape_controls(info.name) + (colour ? ".r'" : ".x'"));
                continue;
            }
        } else if (!letter.empty()) {
            refuse(control + " is a " + kind_label(info.type) + ", which has no component '" + escape_controls(letter) + "'");
            continue;
        }
        const bool flag = is_flag_kind(info.type);
        if (flag && mapping.encoder != Encoder::Absolute) {
            refuse(control + " is a " + kind_label(info.type) + ": a relative encoder cannot drive it");
            continue;
        }
        if (mapping.encoder != Encoder::Absolute && mapping.source != Source::ControlChange &&
            mapping.source != Source::Nrpn) {
            refuse("relative encoders send CCs or NRPNs, not a " + std::string(source_word(mapping.source)));
            continue;
        }
        // The range: the control's own unless the mapping gives one within it.
        double own_low = 0.0, own_high = 1.0;
        // Without a published range a control is driven over 0 to 1, an int over 0 to 127, and
        // own_range stays false so that the mapping may give a range of its own choice.
        bool own_range = has_range(info);
        if (info.type == CtrlType::Int) own_high = 127.0;
        // A colour component is a byte, so own_range is set even when nothing is published: a
        // mapping can narrow 0 to 255 but not pass it. A published range is read as bytes further
        // down.
        if (info.type == CtrlType::Color) {
            own_low = 0.0;
            own_high = 255.0;
            own_range = true;
            active.integer = true;
        }
        const size_t slot = active.component < 0 ? 0 : static_cast<size_t>(active.component);
        if (has_range(info) && info.type != CtrlType::Color) {
            own_low = info.min[slot];
            own_high = info.max[slot];
        } else if (info.type == CtrlType::Color && has_range(info)) {
            own_low = color_bytes(info.min)[slot];
            own_high = color_bytes(info.max)[slot];
        }
        if (info.type == CtrlType::Int) active.integer = true;
        active.low = own_low;
        active.high = own_high;
        // The limits are sorted for the checks but stored as given: a mapping from 1 to 0 turns
        // the control down as the knob goes up. For a flag the mapping's range is ignored.
        if (mapping.has_range && !flag) {
            const double lowest = std::min(mapping.low, mapping.high);
            const double highest = std::max(mapping.low, mapping.high);
            if (!std::isfinite(lowest) || !std::isfinite(highest) || lowest == highest) {
                refuse("its range must be two different numbers");
                continue;
            }
            if (own_range && (lowest < own_low || highest > own_high)) {
                refuse("its range " + format_number(mapping.low) + " to " + format_number(mapping.high) +
                       " goes beyond the range of " + control + ", " + format_number(own_low) + " to " +
                       format_number(own_high));
                continue;
            }
            active.low = mapping.low;
            active.high = mapping.high;
        }
        // A log curve needs a positive ratio of high to low; a limit of 0 fails as well. Written
        // with ! so that a NaN is refused too.
        if (mapping.curve == Curve::Log && !flag && !(active.low * active.high > 0.0)) {
            refuse("a log curve needs a range on one side of zero, not " + format_number(active.low) + " to " +
                   format_number(active.high));
            continue;
        }
        const double span = std::fabs(active.high - active.low);
        {
            // Relative encoders and NRPN increments step by this.
            double step = mapping.step > 0.0 ? mapping.step : info.meta.step > 0.0f ? info.meta.step : 0.0;
            // The order of choice is the mapping's step, the description's, then 1 for whole
            // numbers. step_t is its share of the span: 0.05 on a range of 0 to 2 is 0.025. With
            // no step, or on a log curve, a tick is 1/127 of the way.
            if (step == 0.0 && active.integer) step = 1.0;
            active.step_t = (step > 0.0 && mapping.curve == Curve::Linear && span > 0.0) ? step / span : 1.0 / 127.0;
        }
        // A read-only control takes no input: take passes over feedback_only mappings, and follow
        // alone uses them. That is why one without feedback, or an event, which follow skips, is
        // refused here.
        if (info.meta.read_only) active.feedback_only = true;
        if (active.feedback_only && !mapping.feedback) {
            refuse(control + " is read-only (its program reports it), and the mapping sends no feedback");
            continue;
        }
        if (active.feedback_only && info.type == CtrlType::Event) {
            refuse(control + " is a read-only event");
            continue;
        }
        // The state of a mapping that stays (a description published again).
        for (const Active& old : before) {
            // Without this, publishing the description again would make a mapping that stays
            // forget its pickup and what the controller shows. The control is matched by name and
            // kind, as its index may have moved.
            if (same_source(old.mapping, mapping) && old.mapping.control == mapping.control && old.type == active.type) {
                active.engaged = old.engaged;
                active.last_t = old.last_t;
                active.last_raw = old.last_raw;
                active.last_input_ms = old.last_input_ms;
                active.pressed = old.pressed;
            }
        }
        m_active.push_back(active);
    }
}

// From a position to the control's number. A log curve gives low * (high / low)^t: for 20 to 20000
// the middle, t = 0.5, is about 632, where a linear curve gives 10010. Positions outside 0 to 1
// are clamped first, so the result stays between the limits.
double MidiEngine::to_number(const Active& in_active, double in_t) const {
    in_t = std::min(1.0, std::max(0.0, in_t));
    double number = in_active.mapping.curve == Curve::Log
                        ? in_active.low * std::pow(in_active.high / in_active.low, in_t)
                        : in_active.low + in_t * (in_active.high - in_active.low);
    if (in_active.integer) number = std::round(number);
    return number;
}

// The inverse of to_number, clamped to 0 to 1, so a value outside the mapped range sits at one of
// the ends.
double MidiEngine::to_position(const Active& in_active, double in_number) const {
    double t = 0.0;
    if (in_active.high == in_active.low) return 0.0;
    if (in_active.mapping.curve == Curve::Log) {
        // Zero, or a number across zero from the range, has no logarithm here and no place on the
        // curve; it counts as position 0.
        if (in_number / in_active.low <= 0.0) return 0.0;
        t = std::log(in_number / in_active.low) / std::log(in_active.high / in_active.low);
    } else {
        t = (in_number - in_active.low) / (in_active.high - in_active.low);
    }
    if (!std::isfinite(t)) return 0.0;
    return std::min(1.0, std::max(0.0, t));
}

// The value a message builds on. A pending change comes first, so messages between two updates add
// up: red and then green of one colour both survive.
CtrlPlus MidiEngine::current(const Active& in_active, const std::vector<CtrlPlus>& in_values,
                             const PendingChanges& in_pending) const {
    auto found = in_pending.values.find(in_active.index);
    if (found != in_pending.values.end()) return found->second;
    CtrlPlus value;
    if (in_active.index < in_values.size()) value = in_values[in_active.index];
    const CtrlPlusInfo& info = m_descriptions[in_active.index];
    // The list of values may be shorter than the descriptions or out of step with them; the
    // description's own value then stands in, not another control's.
    if (value.name != info.name || value.type != info.type) {
        value.name = info.name;
        value.type = info.type;
        value.value = info.value;
    }
    return value;
}

double MidiEngine::number_of(const Active& in_active, const CtrlPlus& in_value) const {
    if (in_active.type == CtrlType::Color) return color_bytes(in_value.value)[in_active.component];
    if (in_active.component >= 0) return in_value.value[static_cast<size_t>(in_active.component)];
    return in_value.value[0];
}

// Writes the whole control into io_pending with one number replaced, so the other components keep
// what current gave.
void MidiEngine::put(Active& io_active, double in_number, const std::vector<CtrlPlus>& in_values,
                     PendingChanges* io_pending) {
    CtrlPlus value = current(io_active, in_values, *io_pending);
    if (io_active.type == CtrlType::Color) {
        color_bytes(value.value)[io_active.component] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, in_number)));
    } else if (io_active.component >= 0) {
        value.value[static_cast<size_t>(io_active.component)] = static_cast<float>(in_number);
    } else {
        value.value[0] = static_cast<float>(in_number);
    }
    io_pending->values[io_active.index] = value;
}

// A press is the change from up to down; repeated downs, such as a knob moving on above its
// middle, are not new presses. Each press of an event adds a fire, so two between updates are two
// fires.
Taken MidiEngine::take_button(Active& io_active, bool in_down, int in_raw, const std::vector<CtrlPlus>& in_values,
                              double in_now_ms, PendingChanges* io_pending) {
    const bool press = in_down && !io_active.pressed;
    io_active.pressed = in_down;
    io_active.last_input_ms = in_now_ms;
    if (io_active.type == CtrlType::Event) {
        if (!press) return Taken::Unchanged;
        io_pending->fires.push_back(io_active.index);
        return Taken::Applied;
    }
    const bool now = current(io_active, in_values, *io_pending).value[0] > 0.0f;
    bool next = now;
    if (io_active.type == CtrlType::Bool && io_active.mapping.button == Button::Toggle) {
        if (press) next = !now;
    } else if (io_active.type == CtrlType::Bool) {
        next = in_down;
        // The controller already shows this state, so follow need not send it. A toggle leaves
        // last_raw alone, as a button does not know whether it switched on or off.
        io_active.last_raw = in_raw;
    }
    if (next == now) return Taken::Unchanged;
    put(io_active, next ? 1.0 : 0.0, in_values, io_pending);
    return Taken::Applied;
}

Taken MidiEngine::take_raw(Active& io_active, int in_raw, int in_max, const std::vector<CtrlPlus>& in_values,
                           double in_now_ms, PendingChanges* io_pending) {
    const double t = static_cast<double>(in_raw) / in_max;
    // A flag is down from the middle up: of 127, 64 (0.504) is down and 63 (0.496) is up.
    if (is_flag_kind(io_active.type)) return take_button(io_active, t >= 0.5, in_raw, in_values, in_now_ms, io_pending);
    io_active.last_input_ms = in_now_ms;
    // Recorded even while the knob waits for pickup: last_raw is what the controller shows, so
    // follow can later send the control's value if it differs.
    io_active.last_raw = in_raw;
    const double now = number_of(io_active, current(io_active, in_values, *io_pending));
    if (io_active.mapping.pickup && !io_active.engaged) {
        const double at = to_position(io_active, now);
        // Two steps of a 7-bit knob: a knob put down on the value takes over at once.
        const double near = std::max(2.5 / in_max, 0.02);
        // A fast turn can skip the near zone. With the value at 0.5, positions 0.35 and then 0.63
        // give (-0.15) * 0.13, which is negative: the knob has passed the value and takes hold. A
        // negative last_t means there is no earlier position to compare with.
        const bool crossed = io_active.last_t >= 0.0 && (io_active.last_t - at) * (t - at) <= 0.0;
        io_active.last_t = t;
        if (!crossed && std::fabs(t - at) > near) return Taken::WaitingPickup;
        io_active.engaged = true;
    }
    io_active.last_t = t;
    const double number = to_number(io_active, t);
    if (number == now) return Taken::Unchanged;
    put(io_active, number, in_values, io_pending);
    return Taken::Applied;
}

Taken MidiEngine::take_relative(Active& io_active, int in_ticks, const std::vector<CtrlPlus>& in_values,
                                double in_now_ms, PendingChanges* io_pending) {
    io_active.last_input_ms = in_now_ms;
    if (in_ticks == 0) return Taken::Unchanged;
    const double now = number_of(io_active, current(io_active, in_values, *io_pending));
    double number = 0.0;
    if (io_active.integer && io_active.mapping.curve == Curve::Linear) {
        // Whole steps from the value itself, so that rounding never swallows a tick.
        const double step = io_active.step_t * (io_active.high - io_active.low);
        // For an int from 0 to 10 with step 1, step_t is 0.1 and step is 1, so 3 ticks take 4 to
        // 7. On a reversed range step is negative, and low and high must be sorted before the
        // clamp.
        number = std::round(now + in_ticks * step);
        const double lowest = std::min(io_active.low, io_active.high);
        const double highest = std::max(io_active.low, io_active.high);
        number = std::min(highest, std::max(lowest, number));
    } else {
        // With 0 to 2 and a step_t of 0.025, one tick from 1.0 goes from position 0.5 to 0.525,
        // which is 1.05. to_number stops it at the ends.
        number = to_number(io_active, to_position(io_active, now) + in_ticks * io_active.step_t);
    }
    if (number == now) return Taken::Unchanged;
    put(io_active, number, in_values, io_pending);
    return Taken::Applied;
}

// Runs a message through each mapping of a matching source, so one message can move several
// controls. New values go to io_pending and not into in_values, so the caller decides when to send
// them. The strongest result is returned and counted.
Taken MidiEngine::take(const MidiMessage& in_message, const std::vector<CtrlPlus>& in_values, double in_now_ms,
                       PendingChanges* io_pending) {
    ++m_counts.messages;
    Taken result = Taken::Unmapped;
    const uint8_t channel = in_message.channel & 0x0F;
    auto each = [&](Source in_source, auto&& in_take) {
        for (Active& active : m_active) {
            if (active.mapping.source != in_source || !matches_channel(active.mapping, channel)) continue;
            if (active.feedback_only) continue;
            result = stronger(result, in_take(active));
        }
    };
    auto relative_ticks = [](Encoder in_encoder, int in_raw) {
        // Two's complement in seven bits: 1 is +1 and 127 is -1. The offset form counts from 64:
        // 65 is +1 and 63 is -1.
        if (in_encoder == Encoder::RelativeTwos) return in_raw < 64 ? in_raw : in_raw - 128;
        return in_raw - 64;
    };
    switch (in_message.kind) {
        case MessageKind::ControlChange: {
            const uint8_t number = in_message.data1;
            const uint8_t data = in_message.data2;
            // A CC is offered to plain, 14-bit and NRPN mappings in turn, since its number alone
            // does not tell which one the controller means. CC 6, for one, may be a plain CC or
            // NRPN data.
            each(Source::ControlChange, [&](Active& active) {
                if (active.mapping.number != number) return Taken::Unmapped;
                if (active.mapping.encoder != Encoder::Absolute)
                    return take_relative(active, relative_ticks(active.mapping.encoder, data), in_values, in_now_ms,
                                         io_pending);
                return take_raw(active, data, 127, in_values, in_now_ms, io_pending);
            });
            // 14-bit pairs: the MSB starts a value (its LSB 0), the LSB completes it.
            if (number < 32) m_cc14_msb[channel][number] = data;
            // CC 1 = 64 is taken at once as 64 * 128 = 8192, and CC 33 = 5 then makes it 8197. The
            // MSB was stored above whether mapped or not.
            each(Source::ControlChange14, [&](Active& active) {
                const int msb_number = active.mapping.number;
                if (number == msb_number) return take_raw(active, data << 7, 16383, in_values, in_now_ms, io_pending);
                if (number == msb_number + 32)
                    return take_raw(active, (m_cc14_msb[channel][msb_number] << 7) | data, 16383, in_values, in_now_ms,
                                    io_pending);
                return Taken::Unmapped;
            });
            // NRPN: parameter number by CC 99 and 98, its value by data entry (6, then 38 for the
            // fine part), increments by 96 and 97; an RPN (101, 100) deselects it.
            NrpnState& nrpn = m_nrpn[channel];
            int raw = -1;
            int ticks = 0;
            bool entry = false;
            switch (number) {
                case kNrpnMsb:
                    // Replaces the upper seven bits and keeps the lower ones: 99 = 2 and 98 = 5
                    // select 2 * 128 + 5 = 261. have is cleared so that the fine part of a new
                    // parameter is not joined to the old one's MSB. The selection counts as
                    // Partial, not as unmapped.
                    nrpn.parameter = (data << 7) | (nrpn.parameter < 0 ? 0 : (nrpn.parameter & 0x7F));
                    nrpn.have = false;
                    result = stronger(result, Taken::Partial);
                    break;
                case kNrpnLsb:
                    nrpn.parameter = ((nrpn.parameter < 0 ? 0 : nrpn.parameter) & ~0x7F) | data;
                    nrpn.have = false;
                    result = stronger(result, Taken::Partial);
                    break;
                case kRpnMsb:
                case kRpnLsb:
                    nrpn.parameter = -1;
                    break;
                case kDataEntryMsb:
                    nrpn.msb = data;
                    raw = data << 7;
                    nrpn.have = true;
                    entry = true;
                    break;
                case kDataEntryLsb:
                    raw = (nrpn.msb << 7) | data;
                    entry = nrpn.have;
                    break;
                case kDataIncrement:
                case kDataDecrement:
                    // The data byte of an increment or decrement is ignored: each message is one
                    // tick, for absolute mappings too.
                    ticks = number == kDataIncrement ? 1 : -1;
                    entry = true;
                    break;
                default:
                    break;
            }
            if (!entry || nrpn.parameter < 0) break;
            each(Source::Nrpn, [&](Active& active) {
                if (active.mapping.number != nrpn.parameter) return Taken::Unmapped;
                if (ticks != 0) return take_relative(active, ticks, in_values, in_now_ms, io_pending);
                if (active.mapping.encoder != Encoder::Absolute) {
                    // A relative NRPN sends its ticks in the data entry MSB.
                    if (number != kDataEntryMsb) return Taken::Partial;
                    return take_relative(active, relative_ticks(active.mapping.encoder, raw >> 7), in_values, in_now_ms,
                                         io_pending);
                }
                return take_raw(active, raw, 16383, in_values, in_now_ms, io_pending);
            });
            break;
        }
        case MessageKind::PitchBend: {
            const int raw = in_message.data1 | (in_message.data2 << 7);
            each(Source::PitchBend, [&](Active& active) {
                return take_raw(active, raw, 16383, in_values, in_now_ms, io_pending);
            });
            break;
        }
        case MessageKind::NoteOn:
        case MessageKind::NoteOff: {
            const bool down = in_message.kind == MessageKind::NoteOn;
            each(Source::Note, [&](Active& active) {
                if (active.mapping.number != in_message.data1) return Taken::Unmapped;
                if (is_flag_kind(active.type))
                    return take_button(active, down, down ? 127 : 0, in_values, in_now_ms, io_pending);
                // A number from the note's velocity; its release changes nothing.
                if (!down) return Taken::Unchanged;
                return take_raw(active, in_message.data2, 127, in_values, in_now_ms, io_pending);
            });
            break;
        }
        case MessageKind::ProgramChange:
            if (program_mapping(channel) != nullptr) {
                io_pending->programs.push_back(in_message.data1);
                result = Taken::Applied;
            }
            break;
        default:
            break;
    }
    if (result == Taken::Applied) ++m_counts.applied;
    if (result == Taken::Unmapped) ++m_counts.unmapped;
    if (result == Taken::WaitingPickup) ++m_counts.waiting_pickup;
    return result;
}

// Call it with the changes that were sent, before follow gets the new values. follow compares
// against m_known, so without this the engine's own change would look like someone else's and
// release the knob in mid-turn.
void MidiEngine::applied(const PendingChanges& in_changes) {
    for (const auto& change : in_changes.values) m_known[change.first] = change.second;
}

// The reverse of feed and take for one value, appended as complete messages. A mapping to any
// channel has to choose one and sends on channel 1. In CC pairs the coarse half goes first, as
// take begins a new value with it.
void MidiEngine::encode(const Active& in_active, int in_raw, std::vector<std::vector<uint8_t>>* out_bytes) const {
    const uint8_t channel = static_cast<uint8_t>(in_active.mapping.midi_channel == 0 ? 0 : in_active.mapping.midi_channel - 1);
    const uint8_t cc = static_cast<uint8_t>(0xB0 | channel);
    const int number = in_active.mapping.number;
    switch (in_active.mapping.source) {
        case Source::ControlChange:
            out_bytes->push_back({cc, static_cast<uint8_t>(number), static_cast<uint8_t>(in_raw)});
            break;
        case Source::ControlChange14:
            out_bytes->push_back({cc, static_cast<uint8_t>(number), static_cast<uint8_t>(in_raw >> 7)});
            out_bytes->push_back({cc, static_cast<uint8_t>(number + 32), static_cast<uint8_t>(in_raw & 0x7F)});
            break;
        case Source::Nrpn:
            out_bytes->push_back({cc, kNrpnMsb, static_cast<uint8_t>(number >> 7)});
            out_bytes->push_back({cc, kNrpnLsb, static_cast<uint8_t>(number & 0x7F)});
            out_bytes->push_back({cc, kDataEntryMsb, static_cast<uint8_t>(in_raw >> 7)});
            out_bytes->push_back({cc, kDataEntryLsb, static_cast<uint8_t>(in_raw & 0x7F)});
            break;
        case Source::PitchBend:
            out_bytes->push_back({static_cast<uint8_t>(0xE0 | channel), static_cast<uint8_t>(in_raw & 0x7F),
                                  static_cast<uint8_t>(in_raw >> 7)});
            break;
        case Source::Note:
            // Note off as a note on with velocity 0, which every device reads.
            out_bytes->push_back({static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(number),
                                  static_cast<uint8_t>(in_raw)});
            break;
        case Source::ProgramChange:
            break;
    }
}

// in_values are compared with m_known to find changes made elsewhere, while in_shown are what goes
// out as feedback; both are indexed like the descriptions.
void MidiEngine::follow(const std::vector<CtrlPlus>& in_values, const std::vector<CtrlPlus>& in_shown, double in_now_ms,
                        std::vector<std::vector<uint8_t>>* out_bytes, double in_hold_ms) {
    // Changes made elsewhere: an absolute knob waits until it passes the new value.
    for (size_t i = 0; i < in_values.size() && i < m_descriptions.size(); ++i) {
        auto known = m_known.find(i);
        const CtrlPlus& value = in_values[i];
        if (known != m_known.end() &&
            !same_value(value.type, value.value, value.text, known->second.value, known->second.text)) {
            for (Active& active : m_active)
                if (active.index == i) active.engaged = false;
        }
        m_known[i] = value;
    }
    for (Active& active : m_active) {
        // An event has no lasting value to show. A value of another kind at this index, as when
        // the list does not fit the descriptions, is not sent either.
        if (!active.mapping.feedback || active.type == CtrlType::Event || active.index >= in_shown.size()) continue;
        const CtrlPlus& shown = in_shown[active.index];
        if (shown.type != active.type) continue;
        const int maximum = raw_max(active.mapping.source);
        int raw = 0;
        if (is_flag_kind(active.type)) {
            raw = shown.value[0] > 0.0f ? maximum : 0;
        } else {
            raw = static_cast<int>(std::lround(to_position(active, number_of(active, shown)) * maximum));
        }
        if (raw == active.last_raw) continue;
        // The hand on an absolute knob wins until it lets go; a relative encoder and a toggle
        // show at once what they changed, since the controller cannot know it.
        const bool controller_knows = active.mapping.encoder == Encoder::Absolute &&
                                      !(active.type == CtrlType::Bool && active.mapping.button == Button::Toggle);
        // last_raw stays as it was, so a later call sends the value once in_hold_ms have passed
        // since the last input.
        if (controller_knows && in_now_ms - active.last_input_ms < in_hold_ms) continue;
        encode(active, raw, out_bytes);
        active.last_raw = raw;
    }
}

// ---- Learning --------------------------------------------------------------------------------------

bool learn_mapping(const std::vector<MidiMessage>& in_burst, Mapping* out_mapping) {
    // Stays local until a source is found, so out_mapping is untouched when this returns false.
    Mapping mapping;
    bool found = false;
    // An NRPN: its parameter number, then data.
    int parameter_msb = -1;
    int parameter_lsb = -1;
    // Looked for first and over the whole burst: otherwise the data CCs of an NRPN would be
    // learned as plain CCs. The data must come after both halves of the number.
    for (const MidiMessage& message : in_burst) {
        if (message.kind != MessageKind::ControlChange) continue;
        if (message.data1 == kNrpnMsb) parameter_msb = message.data2;
        if (message.data1 == kNrpnLsb) parameter_lsb = message.data2;
        if ((message.data1 == kDataEntryMsb || message.data1 == kDataEntryLsb) && parameter_msb >= 0 &&
            parameter_lsb >= 0) {
            mapping.source = Source::Nrpn;
            mapping.midi_channel = message.channel + 1;
            mapping.number = (parameter_msb << 7) | parameter_lsb;
            *out_mapping = mapping;
            return true;
        }
    }
    // Without an NRPN the first message that can be a source decides; releases and pressure are
    // passed over.
    for (const MidiMessage& message : in_burst) {
        mapping.midi_channel = message.channel + 1;
        switch (message.kind) {
            case MessageKind::ControlChange: {
                if (message.data1 == kNrpnMsb || message.data1 == kNrpnLsb) continue;
                mapping.source = Source::ControlChange;
                mapping.number = message.data1;
                if (message.data1 < 32) {
                    for (const MidiMessage& other : in_burst) {
                        // The pair must be on the same channel: CC 1 with CC 33 in the burst
                        // becomes 14-bit CC 1, while CC 1 alone stays a plain CC.
                        if (other.kind == MessageKind::ControlChange && other.channel == message.channel &&
                            other.data1 == message.data1 + 32)
                            mapping.source = Source::ControlChange14;
                    }
                } else if (message.data1 < 64) {
                    // An LSB seen first: its pair is the CC 32 below.
                    for (const MidiMessage& other : in_burst) {
                        if (other.kind == MessageKind::ControlChange && other.channel == message.channel &&
                            other.data1 == message.data1 - 32) {
                            mapping.source = Source::ControlChange14;
                            mapping.number = message.data1 - 32;
                        }
                    }
                }
                found = true;
                break;
            }
            case MessageKind::NoteOn:
                mapping.source = Source::Note;
                mapping.number = message.data1;
                found = true;
                break;
            case MessageKind::PitchBend:
                mapping.source = Source::PitchBend;
                found = true;
                break;
            case MessageKind::ProgramChange:
                mapping.source = Source::ProgramChange;
                found = true;
                break;
            default:
                break;
        }
        if (found) break;
    }
    if (!found) return false;
    *out_mapping = mapping;
    return true;
}

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
