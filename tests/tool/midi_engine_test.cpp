// The MIDI mapping engine and the mapping file, without ports: the byte stream's rules, each
// kind of message onto each kind of control, pickup, feedback without echo, coalescing, and
// the file's refusals; the choice of a port by name, and on Windows the verb without a device.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "midi.h"
#include "midi_engine.h"
#include "midi_map.h"
#include "midi_ports.h"

using namespace dialtrove;
using namespace dialtrove::tool::midi;

namespace {

// Tests the way from MIDI bytes to control values and back without a port. MidiParser turns bytes
// into messages; MidiEngine matches these with its mappings and collects the resulting changes,
// which Rig writes to its own values before it lets the engine produce feedback. Control
// descriptions and values are parallel lists addressed through Index. Time is a plain number that
// a test sets, so nothing waits for a clock. The remaining tests cover learning a mapping from a
// burst of messages, the mapping file, and finding a port by name.
CtrlPlusInfo number_control(const std::string& in_name, uint32_t in_type, float in_default, float in_min, float in_max) {
    CtrlPlusInfo info;
    info.name = in_name;
    info.type = in_type;
    info.value[0] = in_default;
    info.min[0] = in_min;
    info.max[0] = in_max;
    return info;
}

// One control for each way a message can meet a target: ranges, an int, a flag, an event, a
// vector, a colour, text, a read-only value and a float without a range. The order is the one of
// Index, which the tests use to address values.
std::vector<CtrlPlusInfo> descriptions() {
    std::vector<CtrlPlusInfo> list;
    list.push_back(number_control("gain", CtrlType::Float, 0.5f, 0.0f, 2.0f));
    list.push_back(number_control("count", CtrlType::Int, 3.0f, 0.0f, 10.0f));
    list.push_back(number_control("freq", CtrlType::Float, 440.0f, 20.0f, 20000.0f));
    list.push_back(number_control("on", CtrlType::Bool, 0.0f, 0.0f, 0.0f));
    list.push_back(number_control("jump", CtrlType::Event, 0.0f, 0.0f, 0.0f));
    CtrlPlusInfo offset = number_control("offset", CtrlType::Vec2f, 0.0f, -1.0f, 1.0f);
    // number_control fills the first slot only, so the second component needs its range set here.
    offset.min[1] = -1.0f;
    offset.max[1] = 1.0f;
    list.push_back(offset);
    CtrlPlusInfo tint;
    tint.name = "tint";
    tint.type = CtrlType::Color;
    list.push_back(tint);
    CtrlPlusInfo label;
    label.name = "label";
    label.type = CtrlType::Text;
    list.push_back(label);
    CtrlPlusInfo fps = number_control("fps", CtrlType::Float, 60.0f, 0.0f, 240.0f);
    fps.meta.read_only = true;
    list.push_back(fps);
    // Minimum and maximum both 0 mean that no range is given; a mapping then uses 0 to 1.
    list.push_back(number_control("free", CtrlType::Float, 0.0f, 0.0f, 0.0f));
    return list;
}

// Positions in the list that descriptions returns. A control added there needs its entry here at
// the same place, or the tests read and write the wrong value.
enum Index : size_t { kGain, kCount, kFreq, kOn, kJump, kOffset, kTint, kLabel, kFps, kFree };

// Keeps the order of the descriptions, so one index serves both lists.
std::vector<CtrlPlus> values_of(const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::vector<CtrlPlus> values;
    for (const CtrlPlusInfo& info : in_descriptions) {
        CtrlPlus value;
        value.name = info.name;
        value.type = info.type;
        value.value = info.value;
        values.push_back(value);
    }
    return values;
}

// in_channel counts from 1, as in the mapping file, while the channel in a MidiMessage counts from
// 0: a mapping on channel 1 matches cc with its default channel 0. Pickup is switched off so that
// a first message takes effect at once; the pickup test turns it on again.
Mapping mapping(const std::string& in_control, Source in_source, int in_number, int in_channel = 1) {
    Mapping result;
    result.control = in_control;
    result.source = in_source;
    result.number = in_number;
    result.midi_channel = in_channel;
    result.pickup = false;
    return result;
}

MidiMessage cc(uint8_t in_number, uint8_t in_value, uint8_t in_channel = 0) {
    return MidiMessage{MessageKind::ControlChange, in_channel, in_number, in_value};
}
MidiMessage note_on(uint8_t in_note, uint8_t in_velocity = 100) { return MidiMessage{MessageKind::NoteOn, 0, in_note, in_velocity}; }
MidiMessage note_off(uint8_t in_note) { return MidiMessage{MessageKind::NoteOff, 0, in_note, 0}; }

// An engine over the test's descriptions with the values it holds, as the verb drives it: each
// message taken, the pending changes applied to the values.
struct Rig {
    // infos has to stay declared before values, since members are initialized in this order and
    // values is built from infos.
    std::vector<CtrlPlusInfo> infos = descriptions();
    std::vector<CtrlPlus> values = values_of(infos);
    MidiEngine engine;
    std::vector<std::string> problems;
    PendingChanges pending;
    // The time handed to the engine with every call; a test moves it by assigning to it.
    double now = 0.0;

    explicit Rig(const std::vector<Mapping>& in_mappings) {
        engine.configure(in_mappings, infos, &problems);
        // Shows the engine the starting values once and drops whatever it sends for them, so sent
        // holds only the feedback to what a test does later.
        engine.follow(values, values, now, &sent);
        sent.clear();
    }
    // Leaves values alone: a change stays in pending until apply. A test can therefore look at
    // what several messages add up to before anything is written.
    Taken take(const MidiMessage& in_message) { return engine.take(in_message, values, now, &pending); }
    // The pending changes written to the channel.
    void apply() {
        // The changes are keyed by the control's index. The engine is told what was written while
        // pending still holds it, so the clear has to come last.
        for (const auto& change : pending.values) values[change.first] = change.second;
        engine.applied(pending);
        pending.clear();
    }
    // Takes all messages before one single apply, like a burst that arrives between two writes to
    // the channel.
    void send_all(const std::vector<MidiMessage>& in_messages) {
        for (const MidiMessage& message : in_messages) take(message);
        apply();
    }
    float value(size_t in_index, size_t in_slot = 0) const { return values[in_index].value[in_slot]; }
    std::vector<std::vector<uint8_t>> sent;
    // The same list is passed for both value arguments, so a test changes a settable control and a
    // reported read-only one in the same place.
    void follow() { engine.follow(values, values, now, &sent); }
};

}  // namespace

// The expected counts cover lost input as well: data bytes that end up in no message are counted
// as dropped, and a SysEx is counted once, whatever its length.
TEST(MidiParser, ByteStreamRules) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<MidiMessage> expected;
        size_t dropped;
        size_t sysex;
    };
    // Some counts traced: after the long SysEx the bytes 9, 9 have no status to belong to, which
    // makes 2 dropped. In the message cut short, the 7 is lost when 0x90 arrives, which makes 1.
    // After 0xF2 and its two data bytes, 7 and 3 are dropped, since the earlier 0xB0 no longer
    // applies.
    const Case cases[] = {
        {"running status", {0xB0, 7, 10, 7, 20, 8, 30}, {cc(7, 10), cc(7, 20), cc(8, 30)}, 0, 0},
        {"real-time bytes inside a message", {0xB0, 0xF8, 7, 0xFE, 10, 0xFA, 7, 11}, {cc(7, 10), cc(7, 11)}, 0, 0},
        {"a long SysEx, then running status is gone", {0xB0, 7, 1, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7, 9, 9, 0xB1, 7, 2},
         {cc(7, 1), cc(7, 2, 1)}, 2, 1},
        {"a SysEx ended by a status byte", {0xF0, 1, 2, 0x90, 60, 100}, {note_on(60)}, 0, 1},
        {"a message cut short", {0xB0, 7, 0x90, 60, 100}, {note_on(60)}, 1, 0},
        {"data without a status", {7, 10, 0xC0, 5}, {MidiMessage{MessageKind::ProgramChange, 0, 5, 0}}, 2, 0},
        {"note on with velocity 0 is a release", {0x90, 60, 0}, {note_off(60)}, 0, 0},
        {"system common ends running status", {0xB0, 7, 1, 0xF2, 1, 2, 7, 3}, {cc(7, 1)}, 2, 0},
        {"pitch bend", {0xE2, 0x7F, 0x7F}, {MidiMessage{MessageKind::PitchBend, 2, 0x7F, 0x7F}}, 0, 0},
    };
    for (const Case& test : cases) {
        // Whole, and one byte per call: a port may cut the stream anywhere.
        for (bool bytewise : {false, true}) {
            // A new parser for each pass, because the running status and both counters live in it
            // and would carry over.
            MidiParser parser;
            std::vector<MidiMessage> got;
            if (bytewise) {
                for (uint8_t byte : test.bytes) parser.feed(&byte, 1, &got);
            } else {
                parser.feed(test.bytes.data(), test.bytes.size(), &got);
            }
            // Stops here when the number differs, since the loop below reads both lists by the
            // same index.
            ASSERT_EQ(got.size(), test.expected.size()) << test.what;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].kind, test.expected[i].kind) << test.what;
                EXPECT_EQ(got[i].channel, test.expected[i].channel) << test.what;
                EXPECT_EQ(got[i].data1, test.expected[i].data1) << test.what;
                EXPECT_EQ(got[i].data2, test.expected[i].data2) << test.what;
            }
            EXPECT_EQ(parser.dropped(), test.dropped) << test.what;
            EXPECT_EQ(parser.sysex(), test.sysex) << test.what;
        }
    }
}

TEST(MidiEngine, AbsoluteMessagesOntoRanges) {
    Mapping inverted = mapping("gain", Source::ControlChange, 8);
    inverted.has_range = true;
    // The low end above the high end is what turns the knob's direction around.
    inverted.low = 2.0;
    inverted.high = 0.0;
    Mapping log = mapping("freq", Source::ControlChange, 9);
    log.curve = Curve::Log;
    // Several mappings may drive the same control: CC 7, CC 8 and the pitch bend on channel 2 all
    // lead to gain.
    Rig rig({mapping("gain", Source::ControlChange, 7), inverted, log, mapping("count", Source::ControlChange, 10),
             mapping("gain", Source::PitchBend, 0, 2), mapping("offset.y", Source::ControlChange, 11),
             mapping("tint.g", Source::ControlChange, 12), mapping("free", Source::ControlChange, 13)});
    EXPECT_TRUE(rig.problems.empty());
    struct Case {
        MidiMessage message;
        size_t index;
        size_t slot;
        float expected;
    };
    // CC 10 at 64 gives 10 * 64 / 127 = 5.04, which the int rounds to 5. A pitch bend carries its
    // low seven bits first: 0 and 0x40 make 64 * 128 = 8192 of 16383, just above the middle of the
    // range.
    const Case cases[] = {
        {cc(7, 0), kGain, 0, 0.0f},
        {cc(7, 127), kGain, 0, 2.0f},
        {cc(8, 0), kGain, 0, 2.0f},          // inverted
        {cc(8, 127), kGain, 0, 0.0f},
        {cc(9, 0), kFreq, 0, 20.0f},         // log: the ends, and the middle at the geometric mean
        {cc(9, 127), kFreq, 0, 20000.0f},
        {cc(10, 64), kCount, 0, 5.0f},       // an int rounds
        {cc(10, 127), kCount, 0, 10.0f},
        {MidiMessage{MessageKind::PitchBend, 1, 0x7F, 0x7F}, kGain, 0, 2.0f},
        {MidiMessage{MessageKind::PitchBend, 1, 0, 0x40}, kGain, 0, static_cast<float>(2.0 * 8192 / 16383)},
        {cc(11, 0), kOffset, 1, -1.0f},      // one component of a vector
        {cc(12, 127), kTint, 1, 255.0f},     // one byte of a colour
        {cc(13, 127), kFree, 0, 1.0f},       // a float without a range: 0 to 1
    };
    for (const Case& test : cases) {
        rig.send_all({test.message});
        // A colour's components are bytes inside the value's storage, so slot 1 of tint is its
        // second byte and not its second float.
        const float got = test.index == kTint ? static_cast<float>(reinterpret_cast<const uint8_t*>(
                                                    rig.values[kTint].value.data())[test.slot])
                                              : rig.value(test.index, test.slot);
        EXPECT_FLOAT_EQ(got, test.expected) << describe_message(test.message);
    }
    rig.send_all({cc(9, 64)});
    // The range 20 to 20000 is a factor of 1000, and the log curve raises that factor to the
    // knob's position: 20 * 1000^(64/127) is about 650, where a linear curve would give about
    // 10088.
    EXPECT_NEAR(rig.value(kFreq), 20.0 * std::pow(1000.0, 64.0 / 127.0), 0.01);
    // A message on another MIDI channel than the mapping's changes nothing.
    EXPECT_EQ(rig.take(cc(7, 64, 5)), Taken::Unmapped);
}

TEST(MidiEngine, FourteenBitPairsAndNrpn) {
    Rig rig({mapping("gain", Source::ControlChange14, 1), mapping("freq", Source::Nrpn, 1000),
             mapping("count", Source::Nrpn, 3)});
    // MSB, then LSB: the value completes at the LSB.
    rig.send_all({cc(1, 64)});
    // The MSB alone already moves the value, with the low bits taken as 0: 64 << 7 is 8192 of
    // 16383.
    EXPECT_FLOAT_EQ(rig.value(kGain), static_cast<float>(2.0 * (64 << 7) / 16383));
    // The LSB comes on the controller 32 above the MSB's, so 1 pairs with 33. Both at 127 make
    // 16383, the top of the range.
    rig.send_all({cc(1, 127), cc(33, 127)});
    EXPECT_FLOAT_EQ(rig.value(kGain), 2.0f);
    rig.send_all({cc(1, 0), cc(33, 1)});
    // A single step of the low part moves gain by 2 / 16383, which a 7-bit mapping could not
    // express.
    EXPECT_FLOAT_EQ(rig.value(kGain), static_cast<float>(2.0 / 16383));
    // NRPN 1000 = 7 * 128 + 104: parameter, then data entry MSB and LSB.
    rig.send_all({cc(99, 7), cc(98, 104), cc(6, 127), cc(38, 127)});
    EXPECT_FLOAT_EQ(rig.value(kFreq), 20000.0f);
    rig.send_all({cc(6, 0), cc(38, 0)});  // the parameter stays selected
    EXPECT_FLOAT_EQ(rig.value(kFreq), 20.0f);
    // Increment and decrement step an NRPN; an RPN selection ends the NRPN's.
    rig.send_all({cc(99, 0), cc(98, 3), cc(6, 64)});
    // Data entry MSB 64 is 8192 of 16383, on 0 to 10 just over 5, which rounds to 5.
    EXPECT_FLOAT_EQ(rig.value(kCount), 5.0f);
    // Each increment adds one to the int, the second on top of the first, although neither is
    // written yet: 5 becomes 7.
    rig.send_all({cc(96, 0), cc(96, 0)});
    EXPECT_FLOAT_EQ(rig.value(kCount), 7.0f);
    rig.send_all({cc(97, 0)});
    EXPECT_FLOAT_EQ(rig.value(kCount), 6.0f);
    // CC 101 and 100 select an RPN, so the following data entry no longer belongs to NRPN 3.
    // Otherwise 127 would drive count up to 10.
    rig.send_all({cc(101, 0), cc(100, 0), cc(6, 127)});
    EXPECT_FLOAT_EQ(rig.value(kCount), 6.0f);
}

TEST(MidiEngine, RelativeEncoders) {
    Mapping twos = mapping("count", Source::ControlChange, 20);
    // Seven-bit two's complement: values from 64 up stand for the value minus 128, so 127 is -1
    // and 100 is -28.
    twos.encoder = Encoder::RelativeTwos;
    Mapping offset = mapping("gain", Source::ControlChange, 21);
    // Here 64 is the resting point: 65 is one tick up and 63 one tick down.
    offset.encoder = Encoder::RelativeOffset;
    offset.step = 0.25;
    Rig rig({twos, offset});
    ASSERT_TRUE(rig.problems.empty());
    // Both ticks are taken before anything is written, so the second has to build on the pending
    // result of the first: 3 + 1 + 2 = 6.
    rig.send_all({cc(20, 1), cc(20, 2)});  // +1, +2
    EXPECT_FLOAT_EQ(rig.value(kCount), 6.0f);
    rig.send_all({cc(20, 127)});  // -1
    EXPECT_FLOAT_EQ(rig.value(kCount), 5.0f);
    // 5 - 28 would be -23; the range of count starts at 0.
    rig.send_all({cc(20, 100)});  // -28: held at the range's end
    EXPECT_FLOAT_EQ(rig.value(kCount), 0.0f);
    // 0.5 + 0.25 + 0.5 = 1.25.
    rig.send_all({cc(21, 65), cc(21, 66)});  // +1, +2 steps of 0.25
    EXPECT_FLOAT_EQ(rig.value(kGain), 1.25f);
    rig.send_all({cc(21, 63)});
    EXPECT_FLOAT_EQ(rig.value(kGain), 1.0f);
    EXPECT_EQ(rig.take(cc(21, 64)), Taken::Unchanged);  // no ticks
    // A relative encoder's LED ring shows what it changed: the new position goes out at once.
    rig.follow();
    ASSERT_EQ(rig.sent.size(), 2u);
    // Entry 0 belongs to count, whose mapping comes first. gain stands at 1.0 in the range 0 to 2,
    // half of 127, which is 63.5 and rounds to 64.
    EXPECT_EQ(rig.sent[1], (std::vector<uint8_t>{0xB0, 21, 64}));
}

TEST(MidiEngine, ButtonsAndEvents) {
    Mapping momentary = mapping("on", Source::ControlChange, 30);
    momentary.button = Button::Momentary;
    // The mapping of "on" leaves the button mode at its default, which the first checks show to be
    // a toggle.
    Rig rig({mapping("on", Source::Note, 60), mapping("jump", Source::Note, 61), mapping("jump", Source::ControlChange, 31)});
    rig.send_all({note_on(60), note_off(60)});  // toggle: on at the press, the release keeps it
    EXPECT_FLOAT_EQ(rig.value(kOn), 1.0f);
    rig.send_all({note_on(60), note_off(60)});
    EXPECT_FLOAT_EQ(rig.value(kOn), 0.0f);
    // Each press of an event's button is one fire, however many come before the channel takes them.
    rig.take(note_on(61));
    rig.take(note_off(61));
    rig.take(note_on(61));
    rig.take(cc(31, 127));
    rig.take(cc(31, 127));  // held: no second press
    rig.take(cc(31, 0));
    // Two presses of the note and one of CC 31. Events are listed one by one and not merged like
    // values, since a merged fire would be lost.
    EXPECT_EQ(rig.pending.fires, (std::vector<size_t>{kJump, kJump, kJump}));
    rig.apply();
    // A separate Rig for the momentary button: it follows the button's state, on while held and
    // off at the release.
    Rig held({momentary});
    held.send_all({cc(30, 127)});
    EXPECT_FLOAT_EQ(held.value(kOn), 1.0f);
    held.send_all({cc(30, 0)});
    EXPECT_FLOAT_EQ(held.value(kOn), 0.0f);
}

TEST(MidiEngine, PickupWaitsUntilTheKnobPassesTheValue) {
    Mapping knob = mapping("gain", Source::ControlChange, 7);
    // gain starts at 0.5, which is 0.5 / 2 * 127 = 31.75 on the knob's scale. The knob positions 0
    // and 20 both lie below that.
    knob.pickup = true;
    Rig rig({knob});
    // gain 0.5 is at a quarter of its range (CC 32). A knob far below waits; once it passes, it takes over.
    EXPECT_EQ(rig.take(cc(7, 0)), Taken::WaitingPickup);
    EXPECT_EQ(rig.take(cc(7, 20)), Taken::WaitingPickup);
    // A waiting knob must leave no pending change, or the next apply would make the jump that
    // pickup prevents.
    EXPECT_TRUE(rig.pending.empty());
    EXPECT_EQ(rig.take(cc(7, 40)), Taken::Applied);  // passed 32
    rig.apply();
    EXPECT_EQ(rig.take(cc(7, 10)), Taken::Applied);  // engaged: it follows the hand
    rig.apply();
    // The value changes elsewhere: the knob waits again, and a knob put down on the value takes over at once.
    rig.values[kGain].value[0] = 1.5f;
    // follow is how the engine learns that gain changed elsewhere; this releases the knob's hold
    // on the value.
    rig.follow();
    EXPECT_EQ(rig.take(cc(7, 11)), Taken::WaitingPickup);
    EXPECT_FLOAT_EQ(rig.value(kGain), 1.5f);
    // 95 stays just below 95.25, so the knob has not passed the value. It takes over because it is
    // close enough to it.
    EXPECT_EQ(rig.take(cc(7, 95)), Taken::Applied);  // 1.5 is CC 95.25
    // Without pickup a knob jumps the value at once.
    Rig jumps({mapping("gain", Source::ControlChange, 7)});
    EXPECT_EQ(jumps.take(cc(7, 0)), Taken::Applied);
}

TEST(MidiEngine, FeedbackWithoutEcho) {
    // The message forms to expect: channel 3 gives the status 0xB2, the pair for number 2 is CC 2
    // and CC 34, and NRPN 300 is 2 * 128 + 44, selected by CC 99 and CC 98.
    Rig rig({mapping("gain", Source::ControlChange, 7), mapping("freq", Source::ControlChange14, 2, 3),
             mapping("on", Source::Note, 60), mapping("fps", Source::Nrpn, 300)});
    EXPECT_EQ(rig.problems.size(), 0u);
    // What the controller sent is not sent back, not even after the hold.
    rig.send_all({cc(7, 64)});
    rig.follow();
    // Far beyond the hold, so an echo that was merely delayed would show up now.
    rig.now = 1000.0;
    rig.follow();
    EXPECT_TRUE(rig.sent.empty());
    // A change elsewhere goes out as the mapped message; while the hand is on the knob it waits.
    rig.values[kGain].value[0] = 2.0f;
    // The message marks the knob as touched at time 1000. Its own change is discarded, so gain
    // keeps the 2.0 set above and the engine has something to report later.
    rig.take(cc(7, 65));  // (overwritten below: a hand on the knob)
    rig.pending.clear();
    rig.follow();
    EXPECT_TRUE(rig.sent.empty());
    // 300 after the touch the hold is over, and the change that waited goes out without being made
    // again.
    rig.now = 1300.0;
    rig.follow();
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0], (std::vector<uint8_t>{0xB0, 7, 127}));
    rig.sent.clear();
    // 14-bit, a note, and a read-only control's reported value, which the mapping only shows.
    rig.values[kFreq].value[0] = 20000.0f;
    rig.values[kOn].value[0] = 1.0f;
    rig.values[kFps].value[0] = 240.0f;
    rig.follow();
    // Two messages for the 14-bit pair, one for the note and four for the NRPN, in the order of
    // the mappings. gain has not changed since its last feedback and adds none.
    ASSERT_EQ(rig.sent.size(), 7u);
    EXPECT_EQ(rig.sent[0], (std::vector<uint8_t>{0xB2, 2, 127}));
    EXPECT_EQ(rig.sent[1], (std::vector<uint8_t>{0xB2, 34, 127}));
    EXPECT_EQ(rig.sent[2], (std::vector<uint8_t>{0x90, 60, 127}));
    EXPECT_EQ(rig.sent[3], (std::vector<uint8_t>{0xB0, 99, 2}));
    EXPECT_EQ(rig.sent[4], (std::vector<uint8_t>{0xB0, 98, 44}));
    // fps at 240 is the top of its range, so both data entry bytes are 127.
    EXPECT_EQ(rig.sent[5], (std::vector<uint8_t>{0xB0, 6, 127}));
    EXPECT_EQ(rig.sent[6], (std::vector<uint8_t>{0xB0, 38, 127}));
    // A read-only control takes nothing in.
    EXPECT_EQ(rig.take(cc(99, 2)), Taken::Partial);
    rig.take(cc(98, 44));
    // The NRPN is fully selected by now, but its only mapping leads to a read-only control, so the
    // data entry counts as unmapped.
    EXPECT_EQ(rig.take(cc(6, 0)), Taken::Unmapped);
    rig.sent.clear();
    rig.follow();
    EXPECT_TRUE(rig.sent.empty());
}

TEST(MidiEngine, MappingsThatDoNotFitAreLeftOut) {
    Mapping wide = mapping("gain", Source::ControlChange, 1);
    wide.has_range = true;
    wide.low = 0.0;
    wide.high = 10.0;
    // gain's range begins at 0, where a logarithmic scale has no starting point.
    Mapping log_through_zero = mapping("gain", Source::ControlChange, 2);
    log_through_zero.curve = Curve::Log;
    Mapping relative_bend = mapping("gain", Source::PitchBend, 0);
    relative_bend.encoder = Encoder::RelativeTwos;
    Mapping relative_flag = mapping("on", Source::ControlChange, 3);
    relative_flag.encoder = Encoder::RelativeOffset;
    // A read-only control can only be shown, so a mapping without feedback would have nothing to
    // do.
    Mapping no_feedback_monitor = mapping("fps", Source::ControlChange, 4);
    no_feedback_monitor.feedback = false;
    // Each row has exactly one fault, so the reported problem is certain to be about it. A 14-bit
    // number ends at 31 because its LSB uses the controller 32 above.
    const struct {
        Mapping mapping;
        const char* says;
    } cases[] = {
        {mapping("missing", Source::ControlChange, 5), "publishes no control 'missing'"},
        {mapping("label", Source::ControlChange, 5), "is text"},
        {mapping("offset", Source::ControlChange, 5), "such as 'offset.x'"},
        {mapping("tint.q", Source::ControlChange, 5), "such as 'tint.r'"},
        {mapping("gain.x", Source::ControlChange, 5), "has no component 'x'"},
        {wide, "goes beyond the range of control 'gain', 0 to 2"},
        {log_through_zero, "a log curve needs a range on one side of zero"},
        {relative_bend, "relative encoders send CCs or NRPNs"},
        {relative_flag, "a relative encoder cannot drive it"},
        {no_feedback_monitor, "is read-only"},
        {mapping("gain", Source::ControlChange, 200), "its number 200 is not 0 to 127"},
        {mapping("gain", Source::ControlChange14, 40), "its number 40 is not 0 to 31"},
        {mapping("gain", Source::ControlChange, 5, 17), "its MIDI channel 17 is not 1 to 16"},
    };
    for (const auto& test : cases) {
        // The second mapping is a good one: a refused neighbour must cost only itself, which the
        // mapping count and the final message confirm.
        Rig rig({test.mapping, mapping("gain", Source::ControlChange, 6)});
        ASSERT_EQ(rig.problems.size(), 1u) << test.says;
        EXPECT_NE(rig.problems[0].find(test.says), std::string::npos) << rig.problems[0];
        EXPECT_EQ(rig.engine.mapping_count(), 1u) << test.says;
        // What fits still works.
        EXPECT_EQ(rig.take(cc(6, 127)), Taken::Applied);
    }
}

TEST(MidiEngine, AFloodIsCoalescedToTheLastValuePerControl) {
    Rig rig({mapping("gain", Source::ControlChange, 7), mapping("count", Source::ControlChange, 8)});
    // Nothing is applied during the loop, as when messages arrive faster than the channel is
    // written.
    for (int i = 0; i < 10000; ++i) {
        rig.take(cc(7, static_cast<uint8_t>(i % 128)));
        rig.take(cc(8, static_cast<uint8_t>((i * 7) % 128)));
    }
    // One entry per control however many messages came. This has to hold before the lookups by
    // index below.
    ASSERT_EQ(rig.pending.values.size(), 2u);
    // The last message counts: 9999 % 128 is 15, so gain ends at 2 * 15 / 127, about 0.236.
    EXPECT_FLOAT_EQ(rig.pending.values[kGain].value[0], static_cast<float>(2.0 * (9999 % 128) / 127));
    // 9999 * 7 % 128 is 105, and 10 * 105 / 127 is 8.27, which rounds to 8.
    EXPECT_FLOAT_EQ(rig.pending.values[kCount].value[0], std::round(10.0f * ((9999 * 7) % 128) / 127));
    EXPECT_EQ(rig.engine.counts().messages, 20000u);
}

TEST(MidiLearn, ABurstSuggestsItsMapping) {
    struct Case {
        const char* what;
        std::vector<MidiMessage> burst;
        Source source;
        int number;
        int channel;
    };
    // The channel learned counts from 1, so message channel 2 becomes 3. CC 1 together with CC 33
    // is taken as one 14-bit control, in either order, and is named by the lower number. The
    // NRPN's number is 7 * 128 + 104 = 1000, not one of the controllers that carry it.
    const Case cases[] = {
        {"a CC", {cc(7, 1, 2), cc(7, 2, 2)}, Source::ControlChange, 7, 3},
        {"a 14-bit pair", {cc(1, 1), cc(33, 5), cc(1, 2)}, Source::ControlChange14, 1, 1},
        {"a 14-bit pair, LSB first", {cc(33, 5), cc(1, 2)}, Source::ControlChange14, 1, 1},
        {"an NRPN", {cc(99, 7), cc(98, 104), cc(6, 3), cc(38, 1)}, Source::Nrpn, 1000, 1},
        {"a note, its release ignored", {note_on(64), note_off(64)}, Source::Note, 64, 1},
        {"pitch bend", {MidiMessage{MessageKind::PitchBend, 0, 0, 64}}, Source::PitchBend, 0, 1},
    };
    for (const Case& test : cases) {
        Mapping learned;
        ASSERT_TRUE(learn_mapping(test.burst, &learned)) << test.what;
        EXPECT_EQ(learned.source, test.source) << test.what;
        EXPECT_EQ(learned.number, test.number) << test.what;
        EXPECT_EQ(learned.midi_channel, test.channel) << test.what;
    }
    Mapping none;
    // An empty burst has nothing to suggest and is reported as a failure.
    EXPECT_FALSE(learn_mapping({}, &none));
}

TEST(MidiMap, FileReadsBackAndRefusesWhatItDoesNotKnow) {
    // The fields are given telling values, such as a range from 100 down to 50, so that one lost
    // or swapped in the file shows up when it is read back.
    Mapping full = mapping("freq", Source::Nrpn, 1000, 3);
    full.has_range = true;
    full.low = 100;
    full.high = 50;
    full.curve = Curve::Log;
    full.encoder = Encoder::RelativeOffset;
    full.step = 0.5;
    full.pickup = false;
    full.feedback = false;
    Mapping button = mapping("on", Source::Note, 60, 0);
    button.button = Button::Momentary;
    // A program change chooses among presets and drives no control, so it is valid without a
    // control name, unlike the "cc" entry among the bad texts below.
    Mapping program;
    program.source = Source::ProgramChange;
    program.presets = {"calm", "loud"};
    std::vector<Mapping> read;
    ASSERT_TRUE(parse_mappings(mappings_document({full, button, program}), "test", &read).ok());
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].control, "freq");
    EXPECT_EQ(read[0].source, Source::Nrpn);
    EXPECT_EQ(read[0].number, 1000);
    EXPECT_EQ(read[0].midi_channel, 3);
    EXPECT_TRUE(read[0].has_range);
    EXPECT_EQ(read[0].low, 100);
    EXPECT_EQ(read[0].high, 50);
    EXPECT_EQ(read[0].curve, Curve::Log);
    EXPECT_EQ(read[0].encoder, Encoder::RelativeOffset);
    EXPECT_EQ(read[0].step, 0.5);
    EXPECT_FALSE(read[0].pickup);
    EXPECT_FALSE(read[0].feedback);
    EXPECT_EQ(read[1].button, Button::Momentary);
    EXPECT_EQ(read[1].midi_channel, 0);
    EXPECT_EQ(read[2].presets, (std::vector<std::string>{"calm", "loud"}));

    // The messages count mappings from 1. An unknown key is an error too, so a misspelt setting is
    // reported instead of being ignored.
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"[]", "it needs {\"mappings\": [...]}"},
        {"{\"mappings\": [{\"control\": \"gain\"}]}", "mapping 1: \"message\" is missing"},
        {"{\"mappings\": [{\"message\": \"cc\"}]}", "mapping 1: \"control\" is missing"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"sysex\"}]}", "\"message\" must be one of cc, cc14"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"cc\", \"midi_channel\": 17}]}", "\"midi_channel\" must be 1 to 16"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"cc\", \"number\": 1.5}]}", "\"number\" must be a whole number"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"cc\", \"range\": [1]}]}", "\"range\" must be two numbers"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"cc\", \"curve\": \"exp\"}]}", "\"curve\" must be linear or log"},
        {"{\"mappings\": [{\"control\": \"gain\", \"message\": \"cc\", \"knob\": 1}]}", "unknown key \"knob\""},
        {"{\"mappings\": [", "is not JSON"},
    };
    for (const auto& test : bad) {
        // Starts with one mapping in the list, which shows that a refused file neither clears nor
        // extends what the caller already has.
        std::vector<Mapping> mappings{full};
        const tool::Outcome outcome = parse_mappings(test.text, "mapping file 'x'", &mappings);
        EXPECT_EQ(outcome.code, tool::ExitBadFile) << test.text;
        EXPECT_NE(outcome.message.find(test.says), std::string::npos) << outcome.message;
        EXPECT_EQ(mappings.size(), 1u);  // untouched
    }
}

TEST(MidiMap, LearningReplacesTheKnobAndTheControl) {
    std::vector<Mapping> mappings{mapping("gain", Source::ControlChange, 7), mapping("count", Source::ControlChange, 8),
                                  mapping("freq", Source::ControlChange, 9)};
    // Both old entries go: the one that used CC 7 and the one that drove count through CC 8. The
    // new mapping is added at the end, so freq moves to the front and two remain.
    learn_into(mapping("count", Source::ControlChange, 7), &mappings);  // CC 7 moves from gain to count
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_EQ(mappings[0].control, "freq");
    EXPECT_EQ(mappings[1].control, "count");
    EXPECT_EQ(mappings[1].number, 7);
}

TEST(MidiPorts, ANameOrAPartOfItNamesOnePort) {
    const std::vector<std::string> names{"nanoKONTROL2:nanoKONTROL2 MIDI 1", "X-TOUCH MINI", "X-TOUCH MINI 2"};
    // Upper and lower case are treated alike, and a part of the name is enough as long as just one
    // port has it. No match and several matches both give -1.
    EXPECT_EQ(find_port(names, "nanokontrol"), 0);
    EXPECT_EQ(find_port(names, "X-TOUCH MINI"), 1);  // the same name wins over a part of another
    EXPECT_EQ(find_port(names, "touch"), -1);        // two ports hold it
    EXPECT_EQ(find_port(names, "MIDImix"), -1);
}

#ifdef _WIN32
// Windows makes no ports of a program's own, and with no MIDI device (as under Wine here) the verb
// says that no port exists and which ports it sees.
TEST(MidiPorts, WithoutADeviceTheVerbSaysWhatItSees) {
    std::vector<std::string> inputs;
    std::string problem;
    // The real list of ports is read first, because the checks at the end depend on what this
    // machine has.
    ASSERT_TRUE(input_ports("winmm", &inputs, &problem));
    tool::MidiOptions options;
    options.channel = "midi_no_device";
    // No port is named yet, so the verb would need a port of its own, which it cannot make here.
    tool::Outcome outcome = tool::run_midi(options);
    EXPECT_EQ(outcome.code, tool::ExitUsage);
    EXPECT_NE(outcome.message.find("no MIDI ports of a program's own: name an input with --port"), std::string::npos)
        << outcome.message;
    options.port = "nanoKONTROL-not-plugged-in";
    outcome = tool::run_midi(options);
    EXPECT_EQ(outcome.code, tool::ExitUsage);
    EXPECT_NE(outcome.message.find("no MIDI input port matches 'nanoKONTROL-not-plugged-in'"), std::string::npos)
        << outcome.message;
    // Holds on machines with and without devices: either the message says that there are none, or
    // it names every port that was listed.
    if (inputs.empty()) EXPECT_NE(outcome.message.find("Windows lists no MIDI input ports at all"), std::string::npos);
    for (const std::string& name : inputs) EXPECT_NE(outcome.message.find(name), std::string::npos);
    std::string api_problem;
    // An API that this system does not offer is refused, and the explanation names the one that it
    // does.
    EXPECT_FALSE(check_api("jack", &api_problem));
    EXPECT_NE(api_problem.find("winmm"), std::string::npos);
}
#endif
