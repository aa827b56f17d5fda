// The channels that serve shows, each followed through the library's ChannelEditor: whether its
// publisher is there, its descriptions, the values set and those the program reports. Each look
// tells what changed as server-sent events; writes go through the editor's update, which merges
// under the setter's lock, so that two editors never undo each other's controls. A served
// channel keeps its objects open while it is served, as every editor does, so that the values
// set stay in the channel while its publisher restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "controls.h"
#include "dialtrove.h"
#include "dialtrove_editor.h"

namespace dialtrove {
namespace tool {

// The answer to a request that changes values: an HTTP status and, unless it is 200, the one
// line that says why, with the tool's exit code for the same mistake.
struct WriteReply {
    int status = 200;
    int code = 0;
    std::string message;
};

class ServedChannel {
public:
    // in_capacity 0 takes the channel's own capacity, as its segments were made.
    ServedChannel(std::string in_name, uint32_t in_capacity);
    ~ServedChannel();
    ServedChannel(const ServedChannel&) = delete;
    ServedChannel& operator=(const ServedChannel&) = delete;

    const std::string& name() const { return m_name; }
    // The capacity joined with, once joined; before, the one asked for (0: the channel's own).
    uint32_t capacity() const;
    bool live() const { return m_editor.is_open() && m_snapshot.publisher_present; }

    // Looks at the channel once. Appends one server-sent event per change to io_events: "channel"
    // (the whole state, when the publisher came, went or changed its controls), "values" (the
    // controls whose values changed, this server's own changes too), "reported" (the controls
    // whose reported values changed) or "fired" (the events fired, one name per fire).
    void poll(std::vector<std::string>* io_events);

    // {"name", "capacity", "live", "problem", "controls": [...], "values": [...],
    // "reported": [...]}; without a publisher the lists are empty. "reported" holds the values
    // the program reports.
    std::string state_json() const;

    // in_values: a JSON object of control name to value (as 'dialtrove get --json' prints it, or
    // the text that 'dialtrove set' takes). Checked like 'dialtrove set'; nothing changes unless
    // every value is right.
    WriteReply set_values(const rapidjson::Value& in_values, bool in_clamp);
    // Sets the named controls (every control when in_names is empty) back to their defaults.
    WriteReply reset(const std::vector<std::string>& in_names);

    // Named presets, shared with 'dialtrove preset': the current values saved under a name,
    // loaded (checked as set checks values) or deleted. presets_json: {"presets": [names]}.
    WriteReply save_preset_named(const std::string& in_preset);
    WriteReply load_preset_named(const std::string& in_preset);
    WriteReply delete_preset_named(const std::string& in_preset);
    WriteReply presets_json(std::string* out_json) const;
    // The current values in the save format of 'dialtrove save', and values from such a file
    // (or from what 'get --json' prints), in_source naming it in messages.
    WriteReply save_text(std::string* out_text) const;
    WriteReply load_text(const std::string& in_text, const std::string& in_source);

private:
    // The refusal of every write while the publisher is gone.
    WriteReply gone() const;
    // Takes in a snapshot: the descriptions with their read-only marks, the values, the reports.
    void adopt(ChannelSnapshot in_snapshot);
    // Writes the changes through the editor; what this server changed is told to every page at
    // the next look.
    WriteReply write_values(const std::vector<CtrlPlus>& in_changes);
    // Values that restore a state (a preset, an uploaded file): checked, then written without
    // their events, as 'dialtrove load' sends them.
    WriteReply check_and_write(std::vector<CtrlPlus> in_changes, const std::string& in_source);
    bool try_open();
    std::string values_event(const char* in_type, const std::vector<CtrlPlus>& in_changed) const;
    std::string fired_event(const std::vector<std::string>& in_names) const;
    std::string channel_event() const;

    std::string m_name;
    uint32_t m_capacity;
    ChannelEditor m_editor;
    ChannelSnapshot m_snapshot;               // what the last look saw
    std::vector<CtrlPlusInfo> m_descriptions;  // with the read-only marks of the channel
    std::vector<CtrlPlus> m_values;            // one per description, in its order
    Reports m_reports;                         // what the program reports, one per description
    std::string m_problem;                     // why the channel could not be joined, while it cannot
    std::vector<std::string> m_outbox;         // events of this server's own writes, for the next look
};

// One server-sent event: "event: <type>\ndata: <json>\n\n".
std::string sse_event(const char* in_type, const std::string& in_json);

}  // namespace tool
}  // namespace dialtrove
