/*
 * Follows one channel through its editor and turns what it sees into server-sent events, and
 * requests into writes. Each poll joins the channel if it can, compares a new snapshot with the
 * lists that adopt kept from the last one, and appends events for the differences. In the other
 * direction, JSON values, defaults, presets and files become a list of CtrlPlus and end in
 * write_values, which updates the kept values and queues events in m_outbox for the next poll.
 * Descriptions, values and reports share one index, so adopt replaces them together. Writes need a
 * live channel, which only an earlier poll can give.
 */
#include "serve_channels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "channel_access.h"
#include "controls.h"
#include "presets.h"
#include "save_file.h"
#include "kinds.h"
#include "value_json.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

// The text that 'dialtrove set' takes for a JSON value: numbers as numbers, flags as true or
// false, arrays as their components separated by commas, strings as they are.
bool json_to_text(const rapidjson::Value& in_value, bool in_nested, std::string* out_text) {
    // Room for the longest double: a sign, 17 digits, a point and an exponent such as e+308 make
    // 24 characters.
    char number[40];
    if (in_value.IsString()) {
        // An array element must be a bare number: a text such as "2,3" would add components of its
        // own once the parts are joined.
        if (in_nested) return false;
        out_text->assign(in_value.GetString(), in_value.GetStringLength());
    } else if (in_value.IsBool()) {
        if (in_nested) return false;
        *out_text = in_value.GetBool() ? "true" : "false";
    } else if (in_value.IsInt64()) {
        *out_text = std::to_string(in_value.GetInt64());
    } else if (in_value.IsNumber()) {
        // Seventeen significant digits bring a double back unchanged when the text is parsed as a
        // double: 0.1 goes out as 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", in_value.GetDouble());
        *out_text = number;
    } else if (in_value.IsArray() && !in_nested) {
        // The parts are appended, so the string must start empty. [1, 2.5] becomes "1,2.5"; an
        // empty array becomes an empty text and still counts as converted, which leaves the
        // verdict to parse_assignments.
        out_text->clear();
        for (const auto& component : in_value.GetArray()) {
            std::string text;
            if (!json_to_text(component, true, &text)) return false;
            *out_text += (out_text->empty() ? "" : ",") + text;
        }
    } else {
        // Null, an object and an array inside an array end here.
        return false;
    }
    return true;
}

// Mistakes in what was sent fall to 400, e.g. ExitBadValue or ExitOutOfRange. Two statuses are set
// by callers over what this gives, with the exit code kept: 404 in missing_preset and 409 in
// write_values.
int status_for(int in_code) {
    switch (in_code) {
        case ExitUnknownControl:
        case ExitNoChannel:
            return 404;
        case ExitChannelFailed:
            return 503;
        case ExitReadOnly:
            return 403;
        default:
            return 400;
    }
}

WriteReply refused(int in_code, std::string in_message) {
    WriteReply reply;
    reply.status = status_for(in_code);
    reply.code = in_code;
    reply.message = std::move(in_message);
    return reply;
}

WriteReply refused(const Outcome& in_outcome) { return refused(in_outcome.code, in_outcome.message); }

// A preset that does not exist is a missing resource; a name that cannot name a file stays 400.
WriteReply missing_preset(const Outcome& in_outcome) {
    WriteReply reply = refused(in_outcome);
    // Changed here and not in status_for, because the same code keeps its 400 when it comes from
    // somewhere other than a preset, such as load_text.
    if (in_outcome.code == ExitBadFile) reply.status = 404;
    return reply;
}

}  // namespace

// The blank line ends the event. The JSON goes out as a single data line, so in_json must not hold
// a raw line end: the browser would read what follows it as another field.
std::string sse_event(const char* in_type, const std::string& in_json) {
    return std::string("event: ") + in_type + "\ndata: " + utf8_json(in_json) + "\n\n";
}

// Nothing is opened here; the first poll tries to join.
ServedChannel::ServedChannel(std::string in_name, uint32_t in_capacity)
    : m_name(std::move(in_name)), m_capacity(in_capacity) {}

ServedChannel::~ServedChannel() = default;

uint32_t ServedChannel::capacity() const { return m_editor.is_open() ? m_editor.capacity() : m_capacity; }

// Joins in two steps, the editor and then a first full snapshot, and adopts only when both
// succeed. After a failure the old lists stay in place, but state_json does not show them, since
// live() is false.
bool ServedChannel::try_open() {
    const Outcome outcome = open_editor(ChannelOptions{m_name, m_capacity}, &m_editor);
    if (!outcome.ok()) {
        // Nothing published under the name yet is no problem to show: the panel waits for it.
        m_problem = outcome.code == ExitNoChannel ? std::string() : outcome.message;
        return false;
    }
    ChannelSnapshot snapshot;
    const ChannelStatus status = m_editor.read(&snapshot);
    if (!status.ok()) {
        m_problem = status.message;
        // An editor left open would send the next poll down the path for joined channels, with no
        // snapshot adopted. Closed, it is tried again at the next look.
        m_editor.close();
        return false;
    }
    adopt(std::move(snapshot));
    m_problem.clear();
    return true;
}

void ServedChannel::adopt(ChannelSnapshot in_snapshot) {
    // The argument is empty after this move, so the lines below copy from m_snapshot.
    m_snapshot = std::move(in_snapshot);
    m_descriptions = m_snapshot.descriptions;
    // The channel's marks are added to those in the descriptions: a control counts as read-only if
    // either says so. The second bound covers a list of marks that is shorter than the
    // descriptions.
    for (size_t i = 0; i < m_descriptions.size() && i < m_snapshot.read_only.size(); ++i)
        if (m_snapshot.read_only[i]) m_descriptions[i].meta.read_only = true;
    // A copy of its own, because write_values changes m_values between two looks while m_snapshot
    // stays as the look saw it.
    m_values = m_snapshot.values;
    m_reports.values = m_snapshot.reported_values;
    m_reports.reported = m_snapshot.reported;
}

void ServedChannel::poll(std::vector<std::string>* io_events) {
    if (!m_editor.is_open()) {
        // A failed attempt is told only when its reason differs from the last one. A channel that
        // is simply not published yet leaves the problem empty each time, so waiting for it sends
        // nothing.
        const std::string problem = m_problem;
        if (try_open() || m_problem != problem) io_events->push_back(channel_event());
        return;
    }
    // This server's own writes were made before this look, so they are told before whatever the
    // look finds.
    io_events->insert(io_events->end(), m_outbox.begin(), m_outbox.end());
    m_outbox.clear();
    ChannelSnapshot snapshot;
    // A wait of 0 makes this a look and not a pause, so one quiet channel does not hold up the
    // others that are polled after it.
    const uint32_t seen = m_editor.wait(0, &snapshot);
    if (seen == ChannelEvent::None) return;
    constexpr uint32_t kAnew = ChannelEvent::PublisherGone | ChannelEvent::PublisherBack | ChannelEvent::DescriptionsChanged;
    if ((seen & kAnew) != 0) {
        // The publisher came, went, or came back with other controls: every page starts anew.
        adopt(std::move(snapshot));
        io_events->push_back(channel_event());
        return;
    }
    std::vector<CtrlPlus> reported;
    for (size_t i = 0; i < snapshot.reported.size() && i < m_reports.values.size(); ++i) {
        const CtrlPlus& was = m_reports.values[i];
        const CtrlPlus& value = snapshot.reported_values[i];
        // A first report is told even when its value equals the one kept, because until then the
        // control had none to show. After that only a different value is told.
        if (snapshot.reported[i] &&
            (!m_reports.reported[i] || !same_value(value.type, value.value, value.text, was.value, was.text)))
            reported.push_back(value);
    }
    std::vector<CtrlPlus> changed;
    for (size_t i = 0; i < snapshot.values.size() && i < m_values.size(); ++i) {
        const CtrlPlus& now = snapshot.values[i];
        if (now.type == CtrlType::Event) continue;  // a fire is told as one, not as a value
        if (!same_value(now.type, now.value, now.text, m_values[i].value, m_values[i].text)) changed.push_back(now);
    }
    // Only after both comparisons, since they read the lists that this replaces. The two vectors
    // hold copies, so moving the snapshot away does not touch them.
    adopt(std::move(snapshot));
    if (!reported.empty()) io_events->push_back(values_event("reported", reported));
    if (!changed.empty()) io_events->push_back(values_event("values", changed));
    // Each fire by another editor, once.
    if ((seen & ChannelEvent::EventFired) != 0 && !m_editor.fired().empty())
        io_events->push_back(fired_event(m_editor.fired()));
}

std::string ServedChannel::state_json() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("name");
    writer.String(m_name.c_str(), static_cast<rapidjson::SizeType>(m_name.size()));
    writer.Key("capacity");
    writer.Uint(capacity());
    writer.Key("live");
    writer.Bool(live());
    writer.Key("problem");
    writer.String(m_problem.c_str(), static_cast<rapidjson::SizeType>(m_problem.size()));
    // Asked once, so that the three lists are either all filled or all empty.
    const bool shown = live();
    const std::string controls = descriptions_json(shown ? m_descriptions : std::vector<CtrlPlusInfo>());
    writer.Key("controls");
    // The list is already JSON, so it is put in as it stands; written as a string it would reach
    // the page quoted and escaped.
    writer.RawValue(controls.c_str(), controls.size(), rapidjson::kArrayType);
    const std::string values = values_json(shown ? m_values : std::vector<CtrlPlus>());
    writer.Key("values");
    writer.RawValue(values.c_str(), values.size(), rapidjson::kArrayType);
    const std::string reported = values_json(shown ? m_reports.list() : std::vector<CtrlPlus>());
    writer.Key("reported");
    writer.RawValue(reported.c_str(), reported.size(), rapidjson::kArrayType);
    writer.EndObject();
    return utf8_json(buffer.GetString());
}

std::string ServedChannel::channel_event() const { return sse_event("channel", state_json()); }

std::string ServedChannel::fired_event(const std::vector<std::string>& in_names) const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("channel");
    writer.String(m_name.c_str(), static_cast<rapidjson::SizeType>(m_name.size()));
    writer.Key("names");
    writer.StartArray();
    // Names are not made unique: a control fired twice is listed twice.
    for (const auto& name : in_names) writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.EndArray();
    writer.EndObject();
    return sse_event("fired", buffer.GetString());
}

std::string ServedChannel::values_event(const char* in_type, const std::vector<CtrlPlus>& in_changed) const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("channel");
    writer.String(m_name.c_str(), static_cast<rapidjson::SizeType>(m_name.size()));
    const std::string values = values_json(in_changed);
    writer.Key("values");
    writer.RawValue(values.c_str(), values.size(), rapidjson::kArrayType);
    writer.EndObject();
    return sse_event(in_type, buffer.GetString());
}

// Goes through the command line's own parsing: {"gain": 0.5, "mute": true} becomes "gain=0.5" and
// "mute=true". Every member is converted, parsed and checked for read-only before write_values is
// called, so one bad value leaves all of them unwritten. With in_clamp the reply does not name the
// clamped controls; the pages see the result in the "values" event.
WriteReply ServedChannel::set_values(const rapidjson::Value& in_values, bool in_clamp) {
    if (!in_values.IsObject() || in_values.MemberCount() == 0)
        return refused(ExitUsage, "\"values\" must be an object of control names to values, e.g. {\"gain\": 0.5}");
    if (!live()) return gone();
    std::vector<std::string> assignments;
    for (const auto& member : in_values.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        std::string text;
        if (!json_to_text(member.value, false, &text)) {
            return refused(ExitBadValue, "the value for control '" + name +
                                             "' is not a number, a flag, a text or an array of numbers");
        }
        assignments.push_back(name + "=" + text);
    }
    std::vector<CtrlPlus> changes;
    std::vector<std::string> clamped;
    Outcome outcome = parse_assignments(m_descriptions, assignments, in_clamp, &changes, &clamped);
    if (!outcome.ok()) {
        // Said as this API takes it, not as the command line does.
        const std::string option = "or add --clamp";
        // Searched from the end, because the message may quote a name or value that holds the same
        // words. A message without the hint stays as it is.
        const size_t at = outcome.message.rfind(option);
        if (at != std::string::npos) outcome.message.replace(at, option.size(), "or send \"clamp\": true");
        return refused(outcome);
    }
    outcome = refuse_read_only(m_descriptions, m_name, changes);
    if (!outcome.ok()) return refused(outcome);
    return write_values(changes);
}

WriteReply ServedChannel::reset(const std::vector<std::string>& in_names) {
    if (!live()) return gone();
    // All names are checked before any change is collected, so one unknown name refuses the whole
    // reset.
    for (const auto& name : in_names) {
        const Outcome outcome = check_name_bytes(name);
        if (!outcome.ok()) return refused(outcome);
        const bool known = std::any_of(m_descriptions.begin(), m_descriptions.end(),
                                       [&](const CtrlPlusInfo& in_info) { return in_info.name == name; });
        if (!known) return refused(ExitUnknownControl, "no control '" + name + "' on channel '" + m_name + "'");
    }
    std::vector<CtrlPlus> changes;
    // Walks the descriptions and not the names, so a name given twice, as in ["gain", "gain"],
    // still makes one change.
    for (const auto& info : m_descriptions) {
        if (in_names.empty() || std::find(in_names.begin(), in_names.end(), info.name) != in_names.end())
            changes.push_back(default_value(info));
    }
    // A reset of every control leaves the read-only ones to their program; naming one is refused.
    if (in_names.empty()) {
        std::vector<std::string> left_out;
        leave_out_read_only(m_descriptions, &changes, &left_out);
        // Every control is read-only, so there is nothing to write and the reset counts as done.
        if (changes.empty()) return WriteReply{};
    }
    const Outcome outcome = refuse_read_only(m_descriptions, m_name, changes);
    if (!outcome.ok()) return refused(outcome);
    return write_values(changes);
}

WriteReply ServedChannel::gone() const {
    return refused(ExitNoChannel,
                   "the publisher of channel '" + m_name + "' is gone; its panel comes back when it publishes again");
}

// The last step of every write. The kept values and the outbox change only after the editor has
// accepted the update; each refusal returns before that, with name holding the control that the
// editor objected to where the message uses one.
WriteReply ServedChannel::write_values(const std::vector<CtrlPlus>& in_changes) {
    if (!live()) return gone();
    std::string name;
    const ChannelStatus status = m_editor.update(in_changes, &name);
    switch (status.code) {
        case ChannelError::None:
            break;
        case ChannelError::Stored:
        case ChannelError::NoReader:
            return refused(ExitChannelFailed, "cannot deliver the values to channel '" + m_name +
                                                  "': its publisher is not listening (the values are stored for it)");
        case ChannelError::UnknownControl:
        case ChannelError::WrongKind:
        case ChannelError::NoChannel: {
            WriteReply reply = refused(ExitUnknownControl, "channel '" + m_name + "' no longer publishes control '" +
                                                               name + "' as shown; the panel is rebuilt");
            // The control was in the descriptions this server holds, so the request was right for
            // what the page showed and only came too late. That is a conflict, not the 404 that
            // ExitUnknownControl would give.
            reply.status = 409;
            return reply;
        }
        case ChannelError::ReadOnly:
            return refused(ExitReadOnly, "control '" + name + "' of channel '" + m_name +
                                             "' is read-only: its program reports its value and takes none");
        case ChannelError::Damaged:
            return refused(ExitDamaged, "the values of channel '" + m_name +
                                            "' were left half written by a program that ended while writing them, so "
                                            "nothing was changed; load a preset or a saved file of all of them");
        case ChannelError::LockFailed:
            return refused(ExitChannelFailed, "cannot write to channel '" + m_name + "': its segment stayed locked; try again");
        default:
            return refused(ExitChannelFailed, "cannot write to channel '" + m_name + "': " + status.message);
    }
    // The editor does not tell its own changes back; every page (this one too) learns of them
    // here, and of the events fired, one name per fire.
    std::vector<CtrlPlus> changed;
    std::vector<std::string> fired;
    for (const CtrlPlus& change : in_changes) {
        for (size_t i = 0; i < m_descriptions.size(); ++i) {
            if (m_descriptions[i].name != change.name) continue;
            if (change.type == CtrlType::Event) {
                // An event with the value 0 is not a fire, so it is told neither as fired nor as a
                // value.
                if (change.value[0] != 0.0f) fired.push_back(change.name);
            } else {
                // Kept at once, so that state_json and a saved preset show the change before the
                // next look, and that look finds no difference to tell a second time.
                m_values[i].value = change.value;
                // Cut to the channel's limit: a longer text kept here would differ from the stored
                // one at the next look and be told as a change.
                m_values[i].text = change.type == CtrlType::Text ? change.text.substr(0, kMaxTextLength) : std::string();
                changed.push_back(m_values[i]);
            }
            break;
        }
    }
    if (!changed.empty()) m_outbox.push_back(values_event("values", changed));
    if (!fired.empty()) m_outbox.push_back(fired_event(fired));
    return WriteReply{};
}

WriteReply ServedChannel::check_and_write(std::vector<CtrlPlus> in_changes, const std::string& in_source) {
    if (!live()) return gone();
    std::vector<std::string> clamped;
    const Outcome outcome = check_restored_values(m_descriptions, in_source, false, &in_changes, &clamped);
    if (!outcome.ok()) return refused(outcome);
    // A preset or a saved file holds every control; the read-only ones are their program's.
    std::vector<std::string> left_out;
    // Dropped here, where set_values would refuse. A preset with "gain" and a read-only "level"
    // writes "gain" and answers 200.
    leave_out_read_only(m_descriptions, &in_changes, &left_out);
    // Only events: there is nothing to send.
    if (in_changes.empty()) return WriteReply{};
    return write_values(in_changes);
}

WriteReply ServedChannel::save_preset_named(const std::string& in_preset) {
    if (!live()) return gone();
    // Saves m_values, which already holds this server's own writes since the last look.
    const Outcome outcome = save_preset(m_name, in_preset, saved_entries(m_descriptions, m_values));
    return outcome.ok() ? WriteReply{} : refused(outcome);
}

WriteReply ServedChannel::load_preset_named(const std::string& in_preset) {
    if (!live()) return gone();
    std::vector<CtrlPlus> values;
    const Outcome outcome = read_preset(m_name, in_preset, &values);
    if (!outcome.ok()) return missing_preset(outcome);
    return check_and_write(values, "preset '" + in_preset + "'");
}

WriteReply ServedChannel::delete_preset_named(const std::string& in_preset) {
    // Needs only the channel's name, so it works without a publisher, as does listing the presets.
    const Outcome outcome = delete_preset(m_name, in_preset);
    if (!outcome.ok()) return missing_preset(outcome);
    return WriteReply{};
}

WriteReply ServedChannel::presets_json(std::string* out_json) const {
    std::vector<std::string> names;
    const Outcome outcome = list_presets(m_name, &names);
    if (!outcome.ok()) return refused(outcome);
    *out_json = tool::presets_json(names);
    return WriteReply{};
}

WriteReply ServedChannel::save_text(std::string* out_text) const {
    if (!live()) return gone();
    *out_text = control_info_document(saved_entries(m_descriptions, m_values));
    return WriteReply{};
}

WriteReply ServedChannel::load_text(const std::string& in_text, const std::string& in_source) {
    if (!live()) return gone();
    std::vector<CtrlPlus> values;
    const Outcome outcome = read_values_text(in_text, in_source, &values);
    if (!outcome.ok()) return refused(outcome);
    // The source goes along so that a refusal can name the file that the value came from.
    return check_and_write(values, in_source);
}

}  // namespace tool
}  // namespace dialtrove
