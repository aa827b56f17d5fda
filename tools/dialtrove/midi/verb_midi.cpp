// The midi verb: one channel, one input port and (for feedback) one output port. It follows the
// channel through the library's editor interface:
//
//   input port (the system's thread)  ->  byte queue  ->  parser  ->  engine  ->  pending changes
//   pending changes (at most one update per --interval)  ->  ChannelEditor::update, with set's checks
//   ChannelEditor::wait (woken by the input)  ->  engine.follow  ->  feedback messages  ->  output port
//
// A flood of messages is coalesced: the pending changes hold one value per control, and the
// channel gets them in one update, so its publisher never sees more than one value per control
// per poll and always the last one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "controls.h"
#include "kinds.h"
#include "dialtrove_editor.h"
#include "midi.h"
#include "midi_engine.h"
#include "midi_map.h"
#include "midi_ports.h"
#include "presets.h"
#include "system.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

using midi::MidiEngine;
using midi::MidiMessage;
using midi::PendingChanges;
using midi::Taken;

// Bytes beyond this wait in no queue: a sender this far ahead is dropped from, and counted.
constexpr size_t kMaxQueuedBytes = 4u << 20;
// How long a burst of one moved control is gathered when learning (a 14-bit pair, an NRPN).
constexpr auto kLearnBurst = std::chrono::milliseconds(300);

void note(const std::string& in_line) { print_note("midi: " + in_line); }

// Only differences of these times have a meaning. The steady clock keeps the intervals right when
// the system's time of day is changed.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the input port delivers, from its thread to the verb's.
class ByteQueue {
public:
    // Called on the input port's thread. A block is either stored whole or dropped whole, so the
    // limit does not cut a message delivered in one call.
    void push(const uint8_t* in_bytes, size_t in_size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bytes.size() + in_size > kMaxQueuedBytes) {
            m_overflow += in_size;
        } else {
            m_bytes.insert(m_bytes.end(), in_bytes, in_bytes + in_size);
        }
        // Done with the lock held, so that once wake(nullptr) has returned no push can still be
        // using the editor. It also wakes for a dropped block, which gets the full queue emptied
        // sooner.
        if (m_editor != nullptr) m_editor->interrupt();
    }
    // Swaps the bytes out instead of copying them, which keeps the lock short for the port's
    // thread. An empty result means that nothing came.
    std::vector<uint8_t> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> bytes;
        bytes.swap(m_bytes);
        return bytes;
    }
    // The editor that a push wakes; null while it is being opened or closed.
    void wake(ChannelEditor* in_editor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_editor = in_editor;
    }
    size_t overflow() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_overflow;
    }

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_bytes;
    ChannelEditor* m_editor = nullptr;
    size_t m_overflow = 0;
};

std::string virtual_name(const std::string& in_channel) { return "dialtrove " + in_channel; }

std::string list_of(const std::vector<std::string>& in_names) {
    std::string listed;
    for (const std::string& name : in_names) listed += (listed.empty() ? "'" : ", '") + name + "'";
    return listed.empty() ? "none" : listed;
}

// Both lists are fetched before anything is printed, so a failure leaves no half of the answer on
// the output.
Outcome print_ports(const std::string& in_api) {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string problem;
    if (!midi::input_ports(in_api, &inputs, &problem) || !midi::output_ports(in_api, &outputs, &problem))
        return failure(ExitUsage, problem);
    print_line("inputs: " + list_of(inputs));
    print_line("outputs: " + list_of(outputs));
    return success();
}

class MidiVerb {
public:
    explicit MidiVerb(const MidiOptions& in_options) : m_options(in_options) {}

    // The order matters: load fills the interface name and the mappings that the later steps use,
    // and the input must be open before either way of learning can hear a control. Both ways of
    // learning return before an output is opened, so they send no feedback.
    Outcome run() {
        Outcome outcome = load();
        if (!outcome.ok()) return outcome;
        outcome = open_input();
        if (!outcome.ok()) return outcome;
        if (m_options.learn_interactively) return learn_interactively();
        if (!m_options.learn.empty()) return learn();
        if (!m_options.no_feedback) {
            std::string problem;
            // Without a named output, the input's name is tried, since a controller often has both
            // under one name. A miss then only costs the feedback, while an output the user asked
            // for by name ends the run.
            const std::string wanted = !m_options.output.empty() ? m_options.output : m_options.port;
            if (!m_output.open(m_api, wanted, virtual_name(m_options.channel), &problem)) {
                if (!m_options.output.empty()) return failure(ExitUsage, problem);
                note("no feedback: " + problem);
            }
        }
        open_editor();  // before the first message can come, where the channel is there
        note("channel '" + escape_controls(m_options.channel) + "': input " + m_input.port_name() +
             (m_output.is_open() ? ", feedback to " + m_output.port_name() : std::string(", no feedback")) + "; " +
             count_of(m_mappings.size(), "mapping") + " from " + m_map_path + " (Ctrl-C to stop)");
        follow();
        // The editor is unhooked from the queue before it closes, and the ports follow. The
        // summary comes last, when no more input can change its counts.
        close_editor();
        m_input.close();
        m_output.close();
        summary();
        return success();
    }

private:
    // Checks what can be checked without opening a port or the channel. The channel name is
    // checked before mapping_path builds a path from it.
    Outcome load() {
        if (m_options.api.empty()) m_api = midi::default_api();
        else m_api = m_options.api;
        std::string problem;
        if (!midi::check_api(m_api, &problem)) return failure(ExitUsage, problem);
        if (m_options.list_ports) return success();
        if (m_options.channel.empty()) return failure(ExitUsage, "the channel name is missing; give it after the verb");
        const ChannelStatus status = check_channel_name(m_options.channel);
        if (!status.ok()) return failure(ExitUsage, status.message);
        // Without --encoder the member keeps its default, Absolute. The word matters when
        // learning, where capture stores it in the new mapping.
        if (!m_options.encoder.empty() && !midi::encoder_from_word(m_options.encoder, &m_encoder))
            return failure(ExitUsage, "--encoder takes absolute, relative-twos or relative-offset, not '" +
                                          escape_controls(m_options.encoder) + "'");
        if (!m_options.map_file.empty()) {
            m_map_path = m_options.map_file;
        } else {
            // Without a map file of the user's own, the path follows from the channel name.
            Outcome outcome = midi::mapping_path(m_options.channel, &m_map_path);
            if (!outcome.ok()) return outcome;
        }
        return midi::read_mappings(m_map_path, &m_mappings);
    }

    // An empty port name is allowed only where the system lets a program make its own port, which
    // then gets the name from virtual_name. Elsewhere the message lists the inputs to choose from.
    Outcome open_input() {
        if (m_options.port.empty() && !midi::virtual_ports_supported(m_api)) {
            std::vector<std::string> names;
            std::string problem;
            midi::input_ports(m_api, &names, &problem);
            return failure(ExitUsage, "this system has no MIDI ports of a program's own: name an input with --port; "
                                      "the inputs it sees: " + list_of(names));
        }
        std::string problem;
        // The receiver runs on the port's thread and touches nothing but the queue, which has its
        // own lock. It holds this object's address, so the verb must stay in place while the port
        // is open.
        if (!m_input.open(m_api, m_options.port, virtual_name(m_options.channel),
                          [this](const uint8_t* in_bytes, size_t in_size) { m_queue.push(in_bytes, in_size); },
                          &problem))
            return failure(ExitUsage, problem);
        m_port_seen = true;
        return success();
    }

    // ---- Following the channel ----

    bool open_editor() {
        // Called again by follow about every 100 ms while the channel cannot be opened, so a
        // refusal is printed only when its text differs from the last one.
        const ChannelStatus status = m_editor.open(m_options.channel, 0);
        if (!status.ok()) {
            if (status.message != m_last_refusal) note(status.message + "; trying again");
            m_last_refusal = status.message;
            return false;
        }
        m_last_refusal.clear();
        m_queue.wake(&m_editor);
        // Mappings are matched to the descriptions in this snapshot, so a channel that cannot be
        // read is closed again and the whole opening is retried.
        if (!m_editor.read(&m_snapshot).ok()) {
            close_editor();
            return false;
        }
        configure();
        return true;
    }

    void close_editor() {
        // The queue must let go of the editor first: a push arriving between these two calls would
        // otherwise interrupt an editor that is closing.
        m_queue.wake(nullptr);
        m_editor.close();
    }

    void configure() {
        // Changes held for descriptions published before are not the new ones' to take.
        m_pending.clear();
        // The pending values and fires name their controls by position in the descriptions. After
        // a new publication position 3 may be another control, so a change kept over would land on
        // the wrong one.
        m_extra_fires.clear();
        std::vector<std::string> problems;
        m_engine.configure(m_mappings, m_snapshot.descriptions, &problems);
        // A mapping with a problem does not stop the verb; it is reported and the run goes on.
        for (const std::string& problem : problems) note(problem);
        for (const midi::Mapping& mapping : m_mappings) {
            for (size_t i = 0; i < m_snapshot.descriptions.size(); ++i) {
                const CtrlPlusInfo& info = m_snapshot.descriptions[i];
                // Program changes are left out because they select presets and have no control of
                // their own.
                if (mapping.control == info.name && info.meta.read_only && mapping.source != midi::Source::ProgramChange)
                    note("control '" + escape_controls(info.name) + "' is read-only: " +
                         midi::describe_source(mapping) + " only shows it (feedback)");
            }
        }
    }

    // What feedback should show: the reported value where there is one, else the set value. With
    // set values a, b and only the second reported as c, the result is a, c. The bounds keep the
    // loop inside the shorter list.
    std::vector<CtrlPlus> shown_values() const {
        std::vector<CtrlPlus> shown = m_snapshot.values;
        for (size_t i = 0; i < shown.size() && i < m_snapshot.reported.size(); ++i)
            if (m_snapshot.reported[i]) shown[i] = m_snapshot.reported_values[i];
        return shown;
    }

    void follow() {
        // Far enough in the past that the first update, and likewise the first pickup note, does
        // not have to wait out an interval.
        double last_update = -1e18;
        double last_port_check = now_ms();
        double last_pickup_note = -1e18;
        while (!sys::interrupt_requested()) {
            if (!m_editor.is_open() && !open_editor()) {
                // Input that comes while the channel is closed is thrown away, so that old knob
                // moves do not jump into the channel when it opens. The port is still watched, so
                // a controller can be plugged in meanwhile.
                drop_input();
                check_port(&last_port_check);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // Wait for the channel or the input; with changes held back, only until they may go.
            uint32_t timeout = 100;
            if (!m_pending.empty()) {
                // With an interval of 20 ms, the last update at 1000 and now 1012.4, 7.6 ms are
                // left and the timeout is 8. Rounding up avoids waking just before the changes may
                // go and then waiting again.
                const double left = last_update + m_options.interval_ms - now_ms();
                timeout = left <= 0 ? 0 : static_cast<uint32_t>(left) + 1;
            }
            // A timeout of 0 means that the changes are due, so the wait is skipped and this round
            // works on the snapshot it has. Otherwise the 100 ms limit bounds how long Ctrl-C and
            // the port check can be delayed.
            const uint32_t events = timeout == 0 ? 0 : m_editor.wait(timeout, &m_snapshot);
            if (events & ChannelEvent::PublisherGone) note("channel '" + escape_controls(m_options.channel) +
                                                           "': its publisher is gone; values set now are stored");
            if (events & ChannelEvent::PublisherBack)
                note("channel '" + escape_controls(m_options.channel) + "': a publisher is back");
            // Must come before take_input, so that new messages are matched to the new
            // descriptions and not to positions in the old list.
            if (events & ChannelEvent::DescriptionsChanged) configure();
            take_input(&last_pickup_note);
            // Changes not yet due stay pending, and later messages may still replace their values.
            // The interval is counted from the end of apply, so a slow update does not cause the
            // next one to follow at once.
            if (!m_pending.empty() && now_ms() - last_update >= m_options.interval_ms) {
                apply();
                last_update = now_ms();
            }
            std::vector<std::vector<uint8_t>> feedback;
            // Runs after apply so that values just set are already in the snapshot. The engine is
            // fed even while no output is open; only the sending depends on the port.
            m_engine.follow(m_snapshot.values, shown_values(), now_ms(), &feedback);
            if (m_output.is_open())
                for (const auto& message : feedback) m_output.send(message);
            check_port(&last_port_check);
        }
        // Sends what the interval was still holding back at Ctrl-C, so the last position of a knob
        // is not lost.
        if (!m_pending.empty() && m_editor.is_open()) apply();
    }

    // The bytes are still parsed, for two reasons: a message split over two blocks stays in step
    // for take_input later, and the summary can say how many messages went unused.
    void drop_input() {
        const std::vector<uint8_t> bytes = m_queue.take();
        if (bytes.empty()) return;
        std::vector<MidiMessage> messages;
        m_parser.feed(bytes.data(), bytes.size(), &messages);
        m_unapplied += messages.size();
    }

    // Moves input only as far as the pending changes; follow decides when they go to the channel.
    // The whole queue is taken in one go, so a flood becomes one round of work.
    void take_input(double* io_last_pickup_note) {
        const std::vector<uint8_t> bytes = m_queue.take();
        if (bytes.empty()) return;
        std::vector<MidiMessage> messages;
        m_parser.feed(bytes.data(), bytes.size(), &messages);
        for (const MidiMessage& message : messages) {
            const Taken taken = m_engine.take(message, m_snapshot.values, now_ms(), &m_pending);
            // At most 16 different unmapped sources are remembered, and nothing more is said after
            // that, so a busy controller cannot fill the terminal.
            if (taken == Taken::Unmapped && m_unmapped_seen.size() < 16) {
                // Kind, channel and first data byte in one number: kind 1, channel 2, data 7 gives
                // 65536 + 512 + 7 = 66055. The second data byte is left out, so a moving knob
                // keeps one key and is named once.
                const int key = (static_cast<int>(message.kind) << 16) | (message.channel << 8) | message.data1;
                if (m_unmapped_seen.insert(key).second && message.kind != midi::MessageKind::NoteOff)
                    note(describe_message(message) + " is not mapped");
            }
            // A waiting knob sends many messages on its way to the value; the note is limited to
            // one a second for all knobs together.
            if (taken == Taken::WaitingPickup && now_ms() - *io_last_pickup_note > 1000.0) {
                note("pickup: a knob waits until it passes the control's value (changed elsewhere)");
                *io_last_pickup_note = now_ms();
            }
        }
    }

    // The pending changes as updates: the values in one, with set's checks; each fire of an event
    // in an update of its own, so that none is lost; each program change as its preset.
    void apply() {
        std::vector<CtrlPlus> changes;
        for (const auto& entry : m_pending.values) changes.push_back(entry.second);
        std::vector<std::string> fired;
        // The first fire of each event joins the values, and repeats are set aside. With fires 2,
        // 2, 5 the main update carries events 2 and 5, and one more fire of 2 goes to
        // m_extra_fires.
        for (size_t index : m_pending.fires) {
            // A position beyond the current descriptions has no control to fire and is skipped.
            if (index >= m_snapshot.descriptions.size()) continue;
            CtrlPlus fire;
            fire.name = m_snapshot.descriptions[index].name;
            fire.type = CtrlType::Event;
            fire.value[0] = 1.0f;
            bool first = true;
            for (const std::string& name : fired) first = first && name != fire.name;
            if (first) {
                changes.push_back(fire);
                fired.push_back(fire.name);
            } else {
                m_extra_fires.push_back(fire);
            }
        }
        const std::vector<int> programs = m_pending.programs;
        // A copy is kept because the pending set is cleared before the outcome is known: success
        // reports it to the engine, and a held lock puts it back.
        const PendingChanges written = m_pending;
        m_pending.clear();
        if (!changes.empty() && update(changes, "MIDI")) {
            m_engine.applied(written);
            // The snapshot is refreshed by wait, which has not run since. Without this the
            // feedback step of the same round would still see the old values and could send the
            // controller back to them.
            for (const auto& entry : written.values)
                if (entry.first < m_snapshot.values.size()) m_snapshot.values[entry.first] = entry.second;
        } else if (m_last_code == ChannelError::LockFailed) {
            // Another program held the setter's lock: the values wait for the next update, and
            // the fires with them; none is lost.
            m_pending.values = written.values;
            m_pending.fires = written.fires;
        }
        // Further fires of an event wait for the next update each.
        std::vector<CtrlPlus> extra;
        // Emptied into a local list first, so that the member is clear for the next round whatever
        // the updates return.
        extra.swap(m_extra_fires);
        for (const CtrlPlus& fire : extra) update({fire}, "MIDI");
        // Presets go last, so a program change that arrives together with knob moves has the final
        // word on the controls it holds.
        for (int program : programs) load_program(program);
    }

    // Takes the changes by value because check_changes gets them by pointer and may alter them;
    // what is sent and printed below is the checked list. False means that nothing was counted or
    // printed as set.
    bool update(std::vector<CtrlPlus> in_changes, const std::string& in_source) {
        std::vector<std::string> clamped;
        Outcome outcome = check_changes(m_snapshot.descriptions, in_source, true, &in_changes, &clamped);
        if (!outcome.ok()) {
            note("refused: " + outcome.message);
            return false;
        }
        std::string name;
        const ChannelStatus status = m_editor.update(in_changes, &name);
        // Kept for apply, which must tell a held lock, where the changes are worth another try,
        // from other refusals.
        m_last_code = status.code;
        // These two codes are not plain successes, but the update still counts as made: it is
        // printed, and true is returned.
        const bool stored = status.code == ChannelError::Stored || status.code == ChannelError::NoReader;
        if (!status.ok() && !stored) {
            // A lock held by another program is said once until an update passes again.
            if (status.code != ChannelError::LockFailed || !m_lock_noted) note("refused: " + status.message);
            // Follows the latest result, so a lock that stays held is reported once, and a
            // different refusal in between lets it be reported again.
            m_lock_noted = status.code == ChannelError::LockFailed;
            return false;
        }
        m_lock_noted = false;
        if (stored && !m_stored_noted) note(status.message);
        // Cleared by a plain success, so the message comes back when a later update is only stored
        // again.
        m_stored_noted = stored;
        ++m_updates;
        for (const CtrlPlus& change : in_changes) print_line(m_options.channel + ": " + value_line(change));
        return true;
    }

    void load_program(int in_program) {
        const midi::Mapping* mapping = nullptr;
        // There is no break, so with several program change mappings the last one in the list
        // decides.
        for (const midi::Mapping& candidate : m_mappings)
            if (candidate.source == midi::Source::ProgramChange) mapping = &candidate;
        std::vector<std::string> names;
        if (mapping != nullptr && !mapping->presets.empty()) {
            names = mapping->presets;
        } else {
            // Only used when the mapping names no presets of its own; the program number then
            // counts through the channel's list.
            Outcome outcome = list_presets(m_options.channel, &names);
            if (!outcome.ok()) {
                note(outcome.message);
                return;
            }
        }
        // Program numbers count from 0: with two presets, program 1 loads the second and program 2
        // gets this note.
        if (in_program < 0 || static_cast<size_t>(in_program) >= names.size()) {
            note("program " + std::to_string(in_program) + " has no preset; the channel's presets: " + list_of(names));
            return;
        }
        const std::string& preset = names[static_cast<size_t>(in_program)];
        std::vector<CtrlPlus> values;
        Outcome outcome = read_preset(m_options.channel, preset, &values);
        std::vector<std::string> clamped;
        // The preset was saved earlier, so its values are checked against the descriptions of now
        // before any of them is sent.
        if (outcome.ok())
            outcome = check_restored_values(m_snapshot.descriptions, "preset '" + preset + "'", false, &values, &clamped);
        if (!outcome.ok()) {
            note(outcome.message);
            return;
        }
        std::vector<std::string> left_out;
        // A preset may hold read-only controls, which are not for setting. If nothing else is left
        // there is nothing to send, and the call ends without a note.
        leave_out_read_only(m_snapshot.descriptions, &values, &left_out);
        if (values.empty()) return;
        std::string name;
        // Goes to the editor directly and not through the method update, so a preset is one
        // update, prints one line instead of one for each control, and leaves m_updates and
        // m_last_code as they were.
        const ChannelStatus status = m_editor.update(values, &name);
        if (!status.ok() && status.code != ChannelError::Stored) {
            note("preset '" + preset + "' refused: " + status.message);
            return;
        }
        note("program " + std::to_string(in_program) + ": preset '" + preset + "' loaded");
    }

    // A named port that vanishes (the controller unplugged) is waited for, and taken again when
    // it comes back.
    void check_port(double* io_last_check) {
        // follow calls this every round, and listing the ports takes a call for each device, so it
        // is done at most twice a second. A port of the program's own has no name to look for and
        // is not watched.
        if (m_options.port.empty() || now_ms() - *io_last_check < 500.0) return;
        *io_last_check = now_ms();
        std::vector<std::string> names;
        std::string problem;
        const bool listed = midi::input_ports(m_api, &names, &problem);
        // Looks for the name again each time, because device numbers can shift when something is
        // plugged in or out.
        const bool present = listed && midi::find_port(names, m_options.port) >= 0;
        // m_port_seen makes this act on changes only: the port is closed once when it vanishes,
        // and opened when it is listed again.
        if (m_port_seen && !present) {
            note("input '" + m_input.port_name() + "' is gone; waiting for it to come back");
            m_input.close();
            // The output goes with the input, since with one controller both are gone. follow
            // tests is_open before it sends, so feedback just stops.
            m_output.close();
            m_port_seen = false;
        } else if (!m_port_seen && present) {
            if (m_input.open(m_api, m_options.port, virtual_name(m_options.channel),
                             [this](const uint8_t* in_bytes, size_t in_size) { m_queue.push(in_bytes, in_size); },
                             &problem)) {
                // Set only after a successful open. A port that is listed but cannot be opened yet
                // is tried again at the next check.
                m_port_seen = true;
                note("input '" + m_input.port_name() + "' is back");
                if (!m_options.no_feedback) {
                    const std::string wanted = !m_options.output.empty() ? m_options.output : m_options.port;
                    // Uses the same choice of name as run. A failure leaves the output closed, and
                    // the input goes on without feedback.
                    m_output.open(m_api, wanted, virtual_name(m_options.channel), &problem);
                }
            }
        }
    }

    void summary() {
        const midi::Counts& counts = m_engine.counts();
        // The engine has not seen the messages that drop_input threw away, so they are added: 120
        // in the engine and 5 dropped make 125 taken. The other parts appear only when their count
        // is not zero.
        std::string line = count_of(counts.messages + m_unapplied, "message") + " taken, " +
                           std::to_string(counts.applied) + " applied in " + count_of(m_updates, "update");
        if (counts.unmapped > 0) line += ", " + std::to_string(counts.unmapped) + " not mapped";
        if (counts.waiting_pickup > 0) line += ", " + std::to_string(counts.waiting_pickup) + " waiting for pickup";
        if (m_unapplied > 0) line += ", " + std::to_string(m_unapplied) + " while the channel was not published";
        if (m_parser.dropped() > 0) line += ", " + std::to_string(m_parser.dropped()) + " truncated or stray";
        if (m_parser.sysex() > 0) line += ", " + count_of(m_parser.sysex(), "SysEx message") + " skipped";
        const size_t overflow = m_queue.overflow();
        if (overflow > 0) line += ", " + count_of(overflow, "byte") + " beyond the queue";
        note(line);
    }

    // ---- Learning ----

    // Why in_control cannot be learned on this channel, or empty when it can.
    std::string learn_problem(const std::string& in_control) const {
        // Tries the name alone, without a real source, on an engine of its own. The live engine
        // keeps its mappings and state.
        midi::Mapping probe;
        probe.control = in_control;
        std::vector<std::string> problems;
        MidiEngine check;
        check.configure({probe}, m_snapshot.descriptions, &problems);
        if (problems.empty()) return std::string();
        // Removes the leading part up to the first ": ", because the callers put the control's
        // name in front themselves. A text without that mark is returned whole.
        const size_t colon = problems.front().find(": ");
        return colon == std::string::npos ? problems.front() : problems.front().substr(colon + 2);
    }

    // The next control moved on the input, as a mapping of in_control: a burst of what it sends,
    // taken for a moment after its first message. False when the verb is interrupted first.
    bool capture(const std::string& in_control, midi::Mapping* out_mapping) {
        m_queue.take();  // what came before the question is not the answer
        std::vector<MidiMessage> burst;
        // A placeholder until the first message comes; the test below looks at it only when the
        // burst is not empty.
        auto started = std::chrono::steady_clock::time_point::max();
        while (!sys::interrupt_requested()) {
            // The time runs from the first message, not the latest, so a knob that is turned on
            // and on still ends the burst after 300 ms.
            if (!burst.empty() && std::chrono::steady_clock::now() - started >= kLearnBurst) break;
            // Polls the queue instead of waiting on the editor, because learning must also work
            // while the channel is not open.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::vector<uint8_t> bytes = m_queue.take();
            std::vector<MidiMessage> messages;
            m_parser.feed(bytes.data(), bytes.size(), &messages);
            for (const MidiMessage& message : messages) {
                // These cannot start a burst: a note-off may be the release of a key pressed
                // earlier, and pressure comes along with a held key. Once a burst has begun they
                // are kept as part of it.
                if (burst.empty() && (message.kind == midi::MessageKind::NoteOff ||
                                      message.kind == midi::MessageKind::ChannelPressure ||
                                      message.kind == midi::MessageKind::PolyPressure))
                    continue;
                if (burst.empty()) started = std::chrono::steady_clock::now();
                burst.push_back(message);
            }
        }
        midi::Mapping mapping;
        // An interrupt before the first message leaves the burst empty, which gives no mapping.
        // One during a burst still uses what was gathered.
        if (!midi::learn_mapping(burst, &mapping)) return false;
        // A program change chooses among presets, so its mapping stores no control name, whichever
        // control was asked for.
        mapping.control = mapping.source == midi::Source::ProgramChange ? std::string() : in_control;
        mapping.encoder = m_encoder;
        *out_mapping = mapping;
        return true;
    }

    // Why a learned mapping does not fit the channel, or empty.
    std::string fit_problem(const midi::Mapping& in_mapping) const {
        // Like learn_problem, but with the captured source, so it also finds a source that does
        // not suit the control. The whole message is returned, name included.
        std::vector<std::string> problems;
        MidiEngine check;
        check.configure({in_mapping}, m_snapshot.descriptions, &problems);
        return problems.empty() ? std::string() : problems.front();
    }

    Outcome keep(const midi::Mapping& in_mapping) {
        // The new mapping joins the ones that were read at the start and the full list is written,
        // so learning one control keeps the rest of the file.
        midi::learn_into(in_mapping, &m_mappings);
        Outcome outcome = midi::write_mappings(m_map_path, m_mappings);
        if (!outcome.ok()) return outcome;
        print_line("learned: " + (in_mapping.control.empty() ? std::string("presets") : in_mapping.control) + " <- " +
                   midi::describe_source(in_mapping) + " (" + m_map_path + ")");
        return success();
    }

    Outcome learn() {
        // Learning goes on without a published channel. The checks of the name and of the fit are
        // then skipped, as there are no descriptions to check against.
        const bool published = open_editor();
        if (published) {
            const std::string problem = learn_problem(m_options.learn);
            if (!problem.empty())
                return failure(ExitUnknownControl, "cannot learn '" + escape_controls(m_options.learn) + "': " + problem);
        } else {
            note("the control's name is not checked: channel '" + escape_controls(m_options.channel) +
                 "' is not published now");
        }
        note("move the control for '" + escape_controls(m_options.learn) + "' on " + m_input.port_name() +
             " (Ctrl-C to stop)");
        midi::Mapping mapping;
        const bool moved = capture(m_options.learn, &mapping);
        // Closing here is early enough to free the channel and does not disturb the check below,
        // which uses only the snapshot already read.
        close_editor();
        if (!moved) return failure(ExitUsage, "nothing was learned: no control moved before the end");
        if (published) {
            const std::string problem = fit_problem(mapping);
            if (!problem.empty()) return failure(ExitBadValue, "not learned: " + problem);
        }
        return keep(mapping);
    }

    // The mapping of a control, for the list the interactive learn shows.
    std::string mapped_to(const std::string& in_name) const {
        std::string sources;
        for (const midi::Mapping& mapping : m_mappings) {
            // Cuts off a component, so for the control "pos" both "pos" and "pos.x" are found; the
            // second is shown with its full name in front. A name without a dot is compared whole.
            const std::string control = mapping.control.substr(0, mapping.control.find('.'));
            if (control == in_name)
                sources += (sources.empty() ? "" : ", ") +
                           (mapping.control == in_name ? std::string() : mapping.control + " ") +
                           midi::describe_source(mapping);
        }
        return sources.empty() ? "not mapped" : sources;
    }

    // In the terminal: pick a control (by number or name), move a knob, confirm; again until an
    // empty answer or the end of the input. Each confirmed mapping is written at once.
    Outcome learn_interactively() {
        // Unlike learn, this needs a published channel, since the list to pick from is made of its
        // descriptions.
        if (!open_editor())
            return failure(ExitNoChannel, "channel '" + escape_controls(m_options.channel) +
                                              "' is not published now; start its program, then learn");
        // A reference into the snapshot. Nothing in the loop below reads the channel again, so the
        // printed numbers keep pointing to the same controls.
        const std::vector<CtrlPlusInfo>& controls = m_snapshot.descriptions;
        for (size_t i = 0; i < controls.size(); ++i) {
            std::string line = std::to_string(i + 1) + ". " + escape_controls(controls[i].name) + " (" +
                               kind_label(controls[i].type) + "): " + mapped_to(controls[i].name);
            print_line(line);
        }
        note("learning on " + m_input.port_name() + "; the mappings go to " + m_map_path);
        std::string answer;
        while (!sys::interrupt_requested()) {
            print_line("control to learn (its number or name, NAME.x or NAME.r for a component; empty to finish):");
            // The end of the input finishes like an empty answer; mappings kept so far are already
            // in the file.
            if (!std::getline(std::cin, answer)) break;
            if (!answer.empty() && answer.back() == '\r') answer.pop_back();
            if (answer.empty()) break;
            std::string control = answer;
            char* end = nullptr;
            // Counts as a number only if the whole answer is one and it is in the list: "3" takes
            // controls[2]. "3x", "0" or a number past the end is used as a name and judged by
            // learn_problem.
            const unsigned long number = std::strtoul(answer.c_str(), &end, 10);
            if (end != nullptr && *end == '\0' && number >= 1 && number <= controls.size())
                control = controls[number - 1].name;
            const std::string problem = learn_problem(control);
            if (!problem.empty()) {
                print_line("cannot learn '" + escape_controls(control) + "': " + problem);
                continue;
            }
            print_line("move the control for '" + escape_controls(control) + "'");
            midi::Mapping mapping;
            // False here means that the run was interrupted, so the session ends instead of asking
            // again.
            if (!capture(control, &mapping)) break;
            const std::string misfit = fit_problem(mapping);
            if (!misfit.empty()) {
                print_line("not learned: " + misfit);
                continue;
            }
            print_line(escape_controls(control) + " <- " + midi::describe_source(mapping) + "; keep it? [Y/n]");
            // Enter alone keeps the mapping, and only an answer starting with n or N rejects it.
            // If the input ends at this question, the mapping is not kept.
            if (!std::getline(std::cin, answer)) break;
            if (!answer.empty() && (answer[0] == 'n' || answer[0] == 'N')) {
                print_line("not kept");
                continue;
            }
            Outcome outcome = keep(mapping);
            // A file that cannot be written would fail for the next control too, so the session
            // ends with that error.
            if (!outcome.ok()) return outcome;
        }
        close_editor();
        return success();
    }

    // A reference, not a copy: the options must outlive the verb.
    const MidiOptions& m_options;
    std::string m_api;
    std::string m_map_path;
    std::vector<midi::Mapping> m_mappings;
    midi::Encoder m_encoder = midi::Encoder::Absolute;
    ByteQueue m_queue;
    // Members are destroyed in reverse order. When a method returns early with ports still open,
    // they are therefore closed before the editor and the queue go away.
    ChannelEditor m_editor;
    // The ports after the editor: their threads push into the queue, which wakes the editor.
    midi::MidiInput m_input;
    midi::MidiOutput m_output;
    bool m_port_seen = false;
    ChannelSnapshot m_snapshot;
    midi::MidiParser m_parser;
    MidiEngine m_engine;
    PendingChanges m_pending;
    // Repeated fires, held by name and not by position; filled and emptied within one call of
    // apply.
    std::vector<CtrlPlus> m_extra_fires;
    std::set<int> m_unmapped_seen;
    std::string m_last_refusal;
    bool m_stored_noted = false;
    ChannelError m_last_code = ChannelError::None;  // of the last update
    bool m_lock_noted = false;
    // Counts the updates made through the method update; presets are not in it.
    size_t m_updates = 0;
    size_t m_unapplied = 0;
};

}  // namespace

Outcome run_midi(const MidiOptions& in_options) {
    // Listing is handled before a verb exists, so it works without a channel name or a mapping
    // file.
    if (in_options.list_ports) {
        const std::string api = in_options.api.empty() ? std::string(midi::default_api()) : in_options.api;
        std::string problem;
        if (!midi::check_api(api, &problem)) return failure(ExitUsage, problem);
        return print_ports(api);
    }
    MidiVerb verb(in_options);
    return verb.run();
}

}  // namespace tool
}  // namespace dialtrove
