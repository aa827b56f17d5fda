// The mqtt verb: one bridge per channel, each on a thread of its own with its own connection to
// the broker (the convention gives each device its own last will, and MQTT one will per
// connection). Each bridge follows its channel through the library's editor interface:
//
//   channel (ChannelEditor::wait)  ->  retained $description, $state and property values
//   "/set" topics (the client's queue)  ->  ChannelEditor::update, with set's checks
//
// Without channel names the verb follows every channel with a publisher: it starts a bridge for
// each that appears and, once a publisher has been gone for --forget seconds, takes its device
// off the broker.
#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "controls.h"
#include "dialtrove_editor.h"
#include "homie.h"
#include "mqtt.h"
#include "mqtt_client.h"
#include "system.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

using mqtt::HomieDevice;
using mqtt::MqttClient;
using mqtt::Received;

// A "/set" payload longer than this is refused unread: no value of a control comes near it.
constexpr size_t kMaxSetPayload = 4096;
constexpr const char* kGroupRoot = "dialtrove/group/";

// Where each bridge says what it did: one line at a time, whichever thread writes it.
std::mutex g_output;

void note(const std::string& in_line) {
    std::lock_guard<std::mutex> lock(g_output);
    print_note("mqtt: " + in_line);
}

void line(const std::string& in_line) {
    std::lock_guard<std::mutex> lock(g_output);
    print_line(in_line);
}

struct Shared {
    MqttOptions options;
    mqtt::ClientSettings settings;  // broker, user, password, TLS files
    std::atomic<bool> stop{false};
};

// One channel as one device.
class DeviceBridge {
public:
    DeviceBridge(const Shared& in_shared, std::string in_channel, std::string in_device)
        : m_shared(in_shared), m_channel(std::move(in_channel)), m_device_id(std::move(in_device)) {
        m_base = m_shared.options.prefix + "/5/" + m_device_id + "/";
    }

    void start() { m_thread = std::thread([this] { run(); }); }
    void finish(bool in_remove) {
        m_remove = in_remove;
        m_finish = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Since when the channel has had no publisher; false while it has one.
    bool publisher_gone_since(std::chrono::steady_clock::time_point* out_since) const {
        const int64_t since = m_gone_since.load();
        if (since == kPresent) return false;
        *out_since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
        return true;
    }

private:
    void run() {
        mqtt::ClientSettings settings = m_shared.settings;
        settings.client_id = "dialtrove-" + m_device_id;
        settings.will_topic = m_base + "$state";
        settings.will_payload = "lost";
        std::string problem;
        if (!m_client.start(settings, &problem)) {
            note("channel '" + escape_controls(m_channel) + "': " + problem);
            return;
        }
        // A set that arrives ends the editor's wait at once.
        m_client.set_wake([this] { m_editor.interrupt(); });
        m_client.subscribe(m_base + "+/+/set", 2);
        for (const std::string& group : m_shared.options.groups) m_client.subscribe(kGroupRoot + group + "/+/set", 2);

        std::string last_refusal;
        while (!m_shared.stop && !m_finish) {
            if (!m_editor.is_open()) {
                const ChannelStatus status = m_editor.open(m_channel, 0);
                if (!status.ok()) {
                    if (status.message != last_refusal) note(status.message + "; trying again");
                    last_refusal = status.message;
                    take_messages();  // sets for a channel not there yet are not kept
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                last_refusal.clear();
                read_snapshot();
                describe();
                m_dirty_all = true;
            }
            const std::string problem = m_client.last_problem();
            if (problem != m_last_problem && !problem.empty())
                note("device '" + m_device_id + "': " + problem + "; trying again");
            m_last_problem = problem;
            const bool connected_again = take_messages();
            if (connected_again) m_dirty_all = true;
            flush();
            const uint32_t events = m_editor.wait(m_shared.options.interval_ms, &m_snapshot);
            if (events & ChannelEvent::DescriptionsChanged) {
                describe();
                m_dirty_all = true;
            }
            if (events & ChannelEvent::PublisherGone) {
                set_gone(true);
                m_state_dirty = true;
            }
            if (events & ChannelEvent::PublisherBack) {
                set_gone(false);
                m_dirty_all = true;
            }
            if (events & ChannelEvent::EventFired) send_fires(m_editor.fired());
        }
        if (m_remove) {
            remove_device();
            m_client.stop(m_base + "$state", std::string());
        } else {
            m_client.stop(m_base + "$state", "disconnected");
        }
        m_editor.close();
    }

    void read_snapshot() {
        ChannelSnapshot snapshot;
        if (m_editor.read(&snapshot).ok()) m_snapshot = std::move(snapshot);
        set_gone(!m_snapshot.publisher_present);
    }

    void set_gone(bool in_gone) {
        m_gone = in_gone;
        if (!in_gone) m_gone_since = kPresent;
        else if (m_gone_since.load() == kPresent)
            m_gone_since = std::chrono::steady_clock::now().time_since_epoch().count();
    }

    // Makes the device anew from the descriptions; the topics of properties that went away are
    // cleared at the next flush.
    void describe() {
        const std::string name = m_channel;
        HomieDevice device = mqtt::describe_device(m_device_id, name, m_snapshot.descriptions, m_snapshot.read_only);
        for (const auto& property : m_device.properties) {
            bool kept = false;
            for (const auto& now : device.properties)
                kept = kept || (now.node == property.node && now.property == property.property);
            if (!kept) m_cleared.insert(property_topic(property));
        }
        m_device = std::move(device);
    }

    std::string property_topic(const mqtt::HomieProperty& in_property) const {
        return m_base + in_property.node + "/" + in_property.property;
    }

    // The value a property shows: what the program reports where it reports one, else the value set.
    const CtrlPlus& shown_value(size_t in_index) const {
        if (in_index < m_snapshot.reported.size() && m_snapshot.reported[in_index])
            return m_snapshot.reported_values[in_index];
        return m_snapshot.values[in_index];
    }

    bool send(const std::string& in_topic, const std::string& in_payload, bool in_retain) {
        if (!m_client.publish(in_topic, in_payload, in_retain)) return false;
        return true;
    }

    // Sends what differs from what the broker holds: the whole device after a connect or a new
    // description (state init, description, values, state), else the values that changed. What
    // cannot be sent now (the broker reads slowly) stays marked and goes at a later flush: the
    // memory held is one entry per property, however slow the broker.
    void flush() {
        if (!m_client.connected() || m_device.properties.empty()) return;
        if (m_dirty_all) {
            if (!send(m_base + "$state", "init", true)) return;
            for (auto it = m_cleared.begin(); it != m_cleared.end();) {
                if (!send(*it, std::string(), true)) return;
                it = m_cleared.erase(it);
            }
            if (!send(m_base + "$description", m_device.description, true)) return;
            m_published.clear();
            m_dirty_all = false;
            m_state_dirty = true;
        }
        for (size_t i = 0; i < m_device.properties.size() && i < m_snapshot.descriptions.size(); ++i) {
            const mqtt::HomieProperty& property = m_device.properties[i];
            if (!property.retained) continue;  // an event's fires are messages, never a state
            const std::string payload = mqtt::homie_payload(m_snapshot.descriptions[i], shown_value(i));
            const std::string topic = property_topic(property);
            auto found = m_published.find(topic);
            if (found != m_published.end() && found->second == payload) continue;
            if (!send(topic, payload, true)) return;
            m_published[topic] = payload;
        }
        if (m_state_dirty) {
            if (!send(m_base + "$state", m_gone ? "disconnected" : "ready", true)) return;
            m_state_dirty = false;
        }
    }

    // Each fire of an event is one message "true" on its property's topic, not retained: a fire is
    // a moment, not a state.
    void send_fires(const std::vector<std::string>& in_names) {
        for (const std::string& name : in_names) {
            for (size_t i = 0; i < m_snapshot.descriptions.size() && i < m_device.properties.size(); ++i) {
                if (m_snapshot.descriptions[i].name == name && m_snapshot.descriptions[i].type == CtrlType::Event)
                    send(property_topic(m_device.properties[i]), "true", false);
            }
        }
    }

    // Clears every retained topic of the device, $state last: the convention's removal.
    void remove_device() {
        if (!m_client.connected()) return;
        for (const auto& property : m_device.properties) send(property_topic(property), std::string(), true);
        send(m_base + "$description", std::string(), true);
    }

    // Applies the sets that arrived; true when the connection came up again since the last look.
    bool take_messages() {
        std::vector<Received> messages;
        bool connected_again = false;
        m_client.take(&messages, &connected_again);
        if (!m_editor.is_open()) {
            if (!messages.empty()) note("channel '" + escape_controls(m_channel) + "' is not published; " +
                                        count_of(messages.size(), "set") + " left unapplied");
            return connected_again;
        }
        // Each set is one update, in the order the sets came: the publisher's poll takes the last
        // value of a control, and every fire of an event reaches it.
        bool applied = false;
        for (const Received& message : messages) {
            CtrlPlus change;
            if (!parse_set(message, &change)) continue;
            apply({change}, message.topic);
            applied = true;
        }
        if (!applied) return connected_again;
        read_snapshot();
        return connected_again;
    }

    void apply(const std::vector<CtrlPlus>& in_changes, const std::string& in_topic) {
        std::string name;
        const ChannelStatus status = m_editor.update(in_changes, &name);
        const bool stored = status.code == ChannelError::Stored || status.code == ChannelError::NoReader;
        if (!status.ok() && !stored) {
            note("refused the set from " + escape_controls(in_topic) + ": " + status.message);
            return;
        }
        for (const CtrlPlus& change : in_changes) {
            const CtrlPlusInfo* info = find(change.name);
            if (info != nullptr) line(m_channel + ": " + value_line(change));
        }
        if (stored) note(status.message);
        // This bridge's own fires are not among the editor's fired(): the device tells them here.
        std::vector<std::string> fires;
        for (const CtrlPlus& change : in_changes)
            if (change.type == CtrlType::Event && change.value[0] > 0.0f) fires.push_back(change.name);
        send_fires(fires);
    }

    const CtrlPlusInfo* find(const std::string& in_name) const {
        for (const CtrlPlusInfo& info : m_snapshot.descriptions)
            if (info.name == in_name) return &info;
        return nullptr;
    }

    // A "/set" message as a change of one control: the device's own topic names it by node and
    // property, a group's topic by the control's name. Every refusal is one line; nothing is applied.
    bool parse_set(const Received& in_message, CtrlPlus* out_change) {
        auto refuse = [&](const std::string& in_why) {
            note("refused the set from " + escape_controls(in_message.topic) + ": " + in_why);
            return false;
        };
        int index = -1;
        const std::string& topic = in_message.topic;
        if (topic.compare(0, m_base.size(), m_base) == 0) {
            const std::string rest = topic.substr(m_base.size());
            const size_t slash = rest.find('/');
            const size_t set = rest.rfind("/set");
            if (slash == std::string::npos || set == std::string::npos || set <= slash)
                return refuse("not a property's set topic");
            index = m_device.find(rest.substr(0, slash), rest.substr(slash + 1, set - slash - 1));
            if (index < 0) return refuse("the device has no such property");
        } else if (topic.compare(0, std::strlen(kGroupRoot), kGroupRoot) == 0) {
            const size_t set = topic.rfind("/set");
            const size_t slash = topic.rfind('/', set - 1);
            const std::string control = topic.substr(slash + 1, set - slash - 1);
            for (size_t i = 0; i < m_snapshot.descriptions.size(); ++i)
                if (m_snapshot.descriptions[i].name == control) index = static_cast<int>(i);
            if (index < 0) return refuse("channel '" + escape_controls(m_channel) + "' has no control '" +
                                         escape_controls(control) + "'");
        } else {
            return refuse("not a topic of this device");
        }
        const size_t at = static_cast<size_t>(index);
        if (at >= m_snapshot.descriptions.size()) return refuse("the device has no such property");
        const CtrlPlusInfo& info = m_snapshot.descriptions[at];
        if (!m_device.properties[at].settable)
            return refuse("control '" + escape_controls(info.name) + "' is read-only: its program reports it");
        if (in_message.payload.size() > kMaxSetPayload)
            return refuse("a payload of " + std::to_string(in_message.payload.size()) + " bytes is no value");
        if (!mqtt::is_utf8(in_message.payload)) return refuse("the payload is not UTF-8 text, as every payload must be");
        Outcome outcome = mqtt::parse_homie_payload(info, m_snapshot.values[at], in_message.payload, out_change);
        if (!outcome.ok()) return refuse(outcome.message);
        std::vector<CtrlPlus> changes{*out_change};
        std::vector<std::string> clamped;
        outcome = check_changes(m_snapshot.descriptions, "the set from " + topic, false, &changes, &clamped);
        if (!outcome.ok()) return refuse(outcome.message);
        *out_change = changes[0];
        return true;
    }

    const Shared& m_shared;
    const std::string m_channel;
    const std::string m_device_id;
    std::string m_base;  // PREFIX/5/DEVICE/
    std::string m_last_problem;
    // The editor before the client: the client's thread wakes the editor, so it must end first.
    ChannelEditor m_editor;
    MqttClient m_client;
    ChannelSnapshot m_snapshot;
    HomieDevice m_device;
    std::map<std::string, std::string> m_published;  // topic -> payload the broker holds
    std::set<std::string> m_cleared;                  // topics of properties that went away
    bool m_dirty_all = true;
    bool m_state_dirty = true;
    static constexpr int64_t kPresent = INT64_MIN;
    bool m_gone = false;
    // When the publisher went (steady clock ticks), kPresent while it is there; read by the
    // verb's thread to take long-gone devices off the broker.
    std::atomic<int64_t> m_gone_since{kPresent};
    std::atomic<bool> m_finish{false};
    std::atomic<bool> m_remove{false};
    std::thread m_thread;
};

bool read_password(const MqttOptions& in_options, std::string* out_password, std::string* out_problem) {
    if (!in_options.password_file.empty()) {
        std::ifstream file(in_options.password_file);
        if (!file) {
            *out_problem = "cannot read the password file '" + in_options.password_file + "'";
            return false;
        }
        std::getline(file, *out_password);
        if (!out_password->empty() && out_password->back() == '\r') out_password->pop_back();
        return true;
    }
    const char* from_environment = std::getenv("DIALTROVE_MQTT_PASSWORD");
    if (from_environment != nullptr) *out_password = from_environment;
    return true;
}

std::string device_id(const MqttOptions& in_options, const std::string& in_channel) {
    if (!in_options.device.empty() && in_options.channels.size() == 1) return mqtt::homie_id(in_options.device);
    const std::string base = in_options.device.empty() ? sys::host_name() : in_options.device;
    return mqtt::homie_id(base + "-" + in_channel);
}

}  // namespace

Outcome run_mqtt(const MqttOptions& in_options) {
    Shared shared;
    shared.options = in_options;
    std::string problem;
    if (!mqtt::parse_broker_url(in_options.broker, &shared.settings.broker, &problem)) return failure(ExitUsage, problem);
    if (!read_password(in_options, &shared.settings.password, &problem)) return failure(ExitUsage, problem);
    shared.settings.user = in_options.user;
    shared.settings.ca_file = in_options.ca_file;
    shared.settings.cert_file = in_options.cert_file;
    shared.settings.key_file = in_options.key_file;
    if (!shared.settings.broker.tls && !(in_options.ca_file.empty() && in_options.cert_file.empty()))
        return failure(ExitUsage, "--ca, --cert and --key are for a TLS broker: give it as mqtts://HOST:PORT");
    for (const std::string& group : in_options.groups) {
        if (group.empty() || group.find_first_of("/+#") != std::string::npos || has_control_characters(group))
            return failure(ExitUsage, "the group name '" + escape_controls(group) +
                                          "' cannot be a topic level: leave out '/', '+' and '#'");
    }
    for (const std::string& channel : in_options.channels) {
        const ChannelStatus status = check_channel_name(channel);
        if (!status.ok()) return failure(ExitUsage, status.message);
    }

    sys::install_interrupt_handler();
    std::map<std::string, std::unique_ptr<DeviceBridge>> bridges;
    auto add = [&](const std::string& in_channel) {
        auto bridge = std::make_unique<DeviceBridge>(shared, in_channel, device_id(in_options, in_channel));
        bridge->start();
        bridges.emplace(in_channel, std::move(bridge));
    };
    for (const std::string& channel : in_options.channels) add(channel);
    print_note("bridging " + (in_options.channels.empty() ? std::string("every channel with a publisher")
                                                          : count_of(in_options.channels.size(), "channel")) +
               " to " + in_options.broker + " (Ctrl-C to stop)");

    while (!sys::interrupt_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!in_options.channels.empty()) continue;
        for (const std::string& name : live_channel_names())
            if (bridges.find(name) == bridges.end()) add(name);
        if (in_options.forget_s == 0) continue;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = bridges.begin(); it != bridges.end();) {
            std::chrono::steady_clock::time_point since;
            if (it->second->publisher_gone_since(&since) && now - since >= std::chrono::seconds(in_options.forget_s)) {
                note("channel '" + escape_controls(it->first) + "' has had no publisher for " +
                     std::to_string(in_options.forget_s) + " s; its device is taken off the broker");
                it->second->finish(true);
                it = bridges.erase(it);
            } else {
                ++it;
            }
        }
    }
    shared.stop = true;
    for (auto& bridge : bridges) bridge.second->finish(false);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
