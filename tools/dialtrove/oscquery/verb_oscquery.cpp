// oscquery: an OSCQuery server on one thread (web_server.h, with the WebSocket of web_socket.h
// and a UDP socket on the same I/O context). Each served channel is followed on a thread of its
// own through the library's editor API (ChannelEditor::wait), which hands every change to the
// server's thread; its controls form the namespace /CHANNEL[/GROUP...]/CONTROL. OSC messages, from
// UDP or as binary WebSocket messages, set controls with the checks of 'dialtrove set' (values
// outside a range are clamped) through a second editor of the channel; every change, whoever made
// it, goes as OSC to the WebSocket clients that listen to its path and over UDP to every feedback
// target. An event is a pulse: each fire is one message.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <rapidjson/document.h>

#include "controls.h"
#include "dialtrove_editor.h"
#include "json_input.h"
#include "kinds.h"
#include "osc_codec.h"
#include "osc_controls.h"
#include "oscquery.h"
#include "system.h"
#include "web_server.h"
#include "web_socket.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

using namespace web;
using udp = net::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr auto kScanPeriod = std::chrono::milliseconds(500);  // looking for channels that came or went
constexpr auto kJoinRetry = std::chrono::milliseconds(500);   // a channel that cannot be joined yet
// The longest one wait of a follower lasts; stopping interrupts it sooner.
constexpr uint32_t kWaitSliceMs = 1000;
constexpr size_t kPacketLimit = 65536;                       // the largest UDP datagram
constexpr size_t kMaxListens = 4096;                         // paths one client may listen to
constexpr size_t kNotesPerSecond = 10;                       // notes on dropped messages; the rest are counted
constexpr size_t kMaxReplyTargets = 16;                      // controllers replied to at once (--reply)
// Avahi's command-line publisher (Debian's avahi-utils) announces the service while it runs.
constexpr const char* kAdvertiser = "avahi-publish-service";

// What a follower saw: the channel could not be joined (problem), or the ChannelEvent bits of a
// change with the snapshot after it and the events fired since the previous look.
struct Look {
    bool joined = false;
    ChannelStatus problem;
    uint32_t events = ChannelEvent::None;
    ChannelSnapshot snapshot;
    std::vector<std::string> fired;
};

// Follows one channel on a thread of its own: joins it (again every kJoinRetry while it cannot),
// reads it once, then waits for each change; every look goes to deliver, which hands it to the
// server's thread. The first try to join is made before the thread starts, so that a channel
// there already is in the namespace before a client can ask. Its editor is then used on that
// thread alone, but for interrupt(), which must not meet an open or a close: m_joining keeps them
// apart.
class Follower {
public:
    Follower(std::string in_name, std::function<void(Look)> in_deliver)
        : m_name(std::move(in_name)), m_deliver(std::move(in_deliver)) {
        const bool joined = join();
        m_thread = std::thread([this, joined] {
            if (!joined) pause(kJoinRetry);
            run();
        });
    }
    ~Follower() {
        {
            std::lock_guard<std::mutex> hold(m_joining);
            m_stop = true;
            m_editor.interrupt();
        }
        m_thread.join();
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

private:
    // Opens and reads the channel; the look (or why it failed) goes to the server.
    bool join() {
        Look look;
        {
            std::lock_guard<std::mutex> hold(m_joining);
            if (m_stop) return false;
            look.problem = m_editor.open(m_name);
            if (look.problem.ok()) look.problem = m_editor.read(&look.snapshot);
            if (!look.problem.ok()) m_editor.close();
        }
        look.joined = look.problem.ok();
        // The first look counts as every kind of change: the server takes the channel in.
        if (look.joined) look.events = ~uint32_t(ChannelEvent::EventFired);
        const bool joined = look.joined;
        m_deliver(std::move(look));
        return joined;
    }

    void run() {
        while (!m_stop) {
            if (!m_editor.is_open()) {
                if (!join()) pause(kJoinRetry);
                continue;
            }
            Look look;
            look.joined = true;
            look.events = m_editor.wait(kWaitSliceMs, &look.snapshot);
            if (look.events == ChannelEvent::None) continue;
            if ((look.events & ChannelEvent::EventFired) != 0) look.fired = m_editor.fired();
            m_deliver(std::move(look));
        }
    }

    void pause(std::chrono::milliseconds in_time) {
        const auto until = Clock::now() + in_time;
        while (!m_stop && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string m_name;
    std::function<void(Look)> m_deliver;
    std::atomic<bool> m_stop{false};
    std::mutex m_joining;
    ChannelEditor m_editor;
    std::thread m_thread;  // last: it starts once the rest is there
};

// One channel as the server's thread knows it.
struct Channel {
    std::string name;
    uint64_t id = 0;              // tells a look for this channel from one for an earlier one of its name
    std::unique_ptr<Follower> follower;
    ChannelEditor writer;         // sets what OSC messages give; the follower sees its changes as any other
    ChannelSnapshot snapshot;
    bool shown = false;           // in the namespace now: a publisher is there and has published
    std::string problem;          // why it could not be joined, told once until it changes
    std::set<std::string> nodes;  // the paths of its containers and methods while shown
};

// A WebSocket client and the paths it listens to.
struct Client {
    std::shared_ptr<WebSocketSession> session;
    std::set<std::string> listens;
    // Whether it ever sent a command this server knows, and when it last sent anything: when
    // every place is taken, the place of a client that never sent a command goes first, then
    // that of the client idle the longest.
    bool commanded = false;
    std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
};

// A controller that sent OSC to the server and gets the changes back (--reply).
struct ReplyTarget {
    udp::endpoint endpoint;
    Clock::time_point heard;
};

std::string endpoint_text(const udp::endpoint& in_endpoint) {
    const std::string address = in_endpoint.address().to_string();
    return (in_endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(in_endpoint.port());
}

// The paths of a node and every node below it.
void collect_paths(const rapidjson::Value& in_node, std::set<std::string>* io_paths) {
    const auto path = in_node.FindMember("FULL_PATH");
    if (path != in_node.MemberEnd() && path->value.IsString()) io_paths->insert(path->value.GetString());
    const auto contents = in_node.FindMember("CONTENTS");
    if (contents == in_node.MemberEnd() || !contents->value.IsObject()) return;
    // Member by member: GetObject is a macro of windows.h.
    for (auto child = contents->value.MemberBegin(); child != contents->value.MemberEnd(); ++child)
        collect_paths(child->value, io_paths);
}

// The paths of in_paths whose parent is not in in_paths as well: the tops of what came or went.
std::vector<std::string> topmost(const std::set<std::string>& in_paths) {
    std::vector<std::string> tops;
    for (const auto& path : in_paths) {
        const std::string parent = path.substr(0, path.rfind('/'));
        if (in_paths.count(parent) == 0) tops.push_back(path);
    }
    return tops;
}

class OscQueryServer : public web::Server {
public:
    OscQueryServer(net::io_context& io_context, const OscQueryOptions& in_options)
        : Server(io_context, Limits{}), m_io(io_context), m_options(in_options), m_udp(io_context) {}

    Outcome listen_osc(const net::ip::address& in_address, int in_port) {
        beast::error_code error;
        const bool chosen = in_port >= 0;
        const unsigned short wanted = static_cast<unsigned short>(chosen ? in_port : port());
        m_udp.open(in_address.is_v6() ? udp::v6() : udp::v4(), error);
        if (!error) m_udp.bind(udp::endpoint(in_address, wanted), error);
        // Without --osc-port the HTTP port's number is only a preference.
        if (error && !chosen) {
            beast::error_code again;
            m_udp.close(again);
            error.clear();
            m_udp.open(in_address.is_v6() ? udp::v6() : udp::v4(), error);
            if (!error) m_udp.bind(udp::endpoint(in_address, 0), error);
        }
        // Feedback is sent without waiting: a message that finds the socket's buffer full is
        // dropped (and counted), so that a target that does not read never stalls the server.
        if (!error) m_udp.non_blocking(true, error);
        if (error) {
            return failure(ExitUsage, "cannot receive OSC on UDP port " + std::to_string(wanted) + ": " +
                                          error.message() + "; choose another --osc-port");
        }
        // A server on every address has no one address to name: a client then sends OSC to the
        // host it reached the namespace on, as OSCQuery says for a missing OSC_IP.
        if (!in_address.is_unspecified()) m_osc_address = in_address.to_string();
        m_osc_port = m_udp.local_endpoint().port();
        m_osc_v6 = in_address.is_v6();
        return success();
    }

    unsigned short osc_port() const { return m_osc_port; }
    bool osc_v6() const { return m_osc_v6; }

    // The targets of --feedback, checked by the caller.
    void add_feedback(const udp::endpoint& in_target) { m_feedback.push_back(in_target); }

    // The advertiser runs beside the server and ends with it.
    void advertise(sys::Child* in_advertiser) { m_advertiser = in_advertiser; }
    ~OscQueryServer() override {
        sys::end_child(m_advertiser);
        m_channels.clear();  // each follower stops before the server goes
    }

    void start() {
        for (const auto& name : m_options.channels) add_channel(name);
        if (m_options.channels.empty()) {
            scan();
            m_last_scan = Clock::now();
        }
        receive();
    }

    Answer handle(const Request& in_request, const tcp::endpoint& in_local) override;

private:
    void tick() override {
        const auto now = Clock::now();
        if (m_options.channels.empty() && now - m_last_scan >= kScanPeriod) {
            scan();
            m_last_scan = now;
        }
        m_clients.remove_if([](const Client& in_client) { return in_client.session->closed(); });
        expire_replies(now);
        flush_notes(now);
        int code = 0;
        if (m_advertiser != nullptr && sys::wait_child(m_advertiser, 0, &code)) {
            print_note(std::string(kAdvertiser) + " ended with exit code " + std::to_string(code) +
                       ": the server is no longer advertised; it goes on serving");
            sys::end_child(m_advertiser);
            m_advertiser = nullptr;
        }
    }

    void add_channel(const std::string& in_name) {
        auto channel = std::make_unique<Channel>();
        channel->name = in_name;
        channel->id = ++m_last_id;
        const uint64_t id = channel->id;
        // The follower's thread hands each look over; the server's thread takes it in.
        channel->follower = std::make_unique<Follower>(in_name, [this, id](Look in_look) {
            net::post(m_io, [this, id, look = std::move(in_look)]() mutable { take_look(id, std::move(look)); });
        });
        m_channels.push_back(std::move(channel));
    }

    // Without channels on the command line: takes in every channel that has a publisher now and
    // lets go of those that have none.
    void scan() {
        const std::vector<std::string> live = dialtrove::live_channel_names();
        for (const auto& name : live) {
            const bool known = std::any_of(m_channels.begin(), m_channels.end(),
                                           [&name](const std::unique_ptr<Channel>& in_channel) { return in_channel->name == name; });
            if (!known) add_channel(name);
        }
        const auto gone = [&live](const std::unique_ptr<Channel>& in_channel) {
            return std::find(live.begin(), live.end(), in_channel->name) == live.end();
        };
        for (auto& channel : m_channels)
            if (gone(channel)) hide(*channel);
        m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(), gone), m_channels.end());
    }

    void take_look(uint64_t in_id, Look in_look) {
        const auto found = std::find_if(m_channels.begin(), m_channels.end(),
                                        [in_id](const std::unique_ptr<Channel>& in_channel) { return in_channel->id == in_id; });
        if (found == m_channels.end()) return;  // let go of since
        Channel& channel = **found;
        if (!in_look.joined) {
            if (in_look.problem.message != channel.problem)
                print_note(in_look.problem.message + "; serving it once it can be joined");
            channel.problem = in_look.problem.message;
            return;
        }
        channel.problem.clear();
        update(channel, std::move(in_look));
    }

    // Takes in a new look: the channel enters or leaves the namespace, or changes its controls
    // (PATH_ADDED, PATH_REMOVED, PATH_CHANGED to every client), and each value that changed and
    // each fire goes out.
    void update(Channel& io_channel, Look in_look) {
        const bool show = in_look.snapshot.publisher_present && !in_look.snapshot.descriptions.empty();
        ChannelSnapshot before = std::move(io_channel.snapshot);
        io_channel.snapshot = std::move(in_look.snapshot);
        mark_read_only(io_channel.snapshot);
        if (!show) return hide(io_channel);
        if (!io_channel.shown) {
            io_channel.shown = true;
            announce_added(io_channel);
            send_changes(io_channel, nullptr, {});
            return;
        }
        if ((in_look.events & ChannelEvent::DescriptionsChanged) != 0) {
            announce_changed(io_channel);
            send_changes(io_channel, nullptr, {});
            return;
        }
        // Each fire as the editor tells it (fired()), one pulse each; a snapshot never shows a
        // fire as a lasting true.
        send_changes(io_channel, &before, in_look.fired);
    }

    // A control the publisher marked read-only in the channel counts as one its file marks.
    static void mark_read_only(ChannelSnapshot& io_snapshot) {
        for (size_t i = 0; i < io_snapshot.descriptions.size() && i < io_snapshot.read_only.size(); ++i)
            if (io_snapshot.read_only[i]) io_snapshot.descriptions[i].meta.read_only = true;
    }

    // What the namespace, the listeners and the feedback targets see of each control: the value
    // the publisher's program reports it uses, where it reports one, else the value set.
    static std::vector<CtrlPlus> shown_values(const ChannelSnapshot& in_snapshot) {
        std::vector<CtrlPlus> values = in_snapshot.values;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i < in_snapshot.reported.size() && in_snapshot.reported[i] && i < in_snapshot.reported_values.size())
                values[i] = in_snapshot.reported_values[i];
        }
        return values;
    }

    void hide(Channel& io_channel) {
        if (io_channel.shown) path_event("PATH_REMOVED", "/" + io_channel.name);
        io_channel.shown = false;
        io_channel.nodes.clear();
    }

    // ---- Changes out ---------------------------------------------------------------------------

    // The values of in_channel that differ from in_before (every value when it is null), then one
    // pulse per fire, to the listeners of their paths and to every feedback target.
    void send_changes(const Channel& in_channel, const ChannelSnapshot* in_before, const std::vector<std::string>& in_fired) {
        if (m_clients.empty() && m_feedback.empty() && m_replies.empty()) return;
        const std::vector<CtrlPlus> now = shown_values(in_channel.snapshot);
        const std::vector<CtrlPlus> before = in_before != nullptr ? shown_values(*in_before) : std::vector<CtrlPlus>();
        for (size_t i = 0; i < in_channel.snapshot.descriptions.size() && i < now.size(); ++i) {
            const CtrlPlus& value = now[i];
            if (value.type == CtrlType::Event) continue;  // a pulse, below; never a lasting value
            if (in_before != nullptr && i < before.size()) {
                const CtrlPlus& old = before[i];
                if (old.name == value.name && old.type == value.type &&
                    same_value(value.type, value.value, value.text, old.value, old.text))
                    continue;
            }
            send_control(in_channel, in_channel.snapshot.descriptions[i], value_arguments(value), nullptr);
        }
        for (const auto& name : in_fired) {
            for (const auto& info : in_channel.snapshot.descriptions)
                if (info.name == name && info.type == CtrlType::Event) send_control(in_channel, info, {osc::Argument::impulse()}, nullptr);
        }
    }

    // One control's message: to the listeners of its path (at the address they listen to: its
    // path in the tree or its flat one) and to every feedback target, or to in_only alone.
    void send_control(const Channel& in_channel, const CtrlPlusInfo& in_info, const std::vector<osc::Argument>& in_arguments,
                      const udp::endpoint* in_only) {
        const std::string path = control_path(in_channel.name, in_info);
        const std::string packet = osc::encode_message({path, in_arguments});
        if (packet.empty()) return;
        const std::string feedback =
            m_options.feedback_numbers ? osc::encode_message({path, plain_arguments(in_arguments)}) : packet;
        if (in_only != nullptr) return send_feedback(feedback, *in_only);
        for (const auto& target : m_feedback) send_feedback(feedback, target);
        for (const auto& target : m_replies) send_feedback(feedback, target.endpoint);
        const std::string flat = flat_control_path(in_channel.name, in_info.name);
        std::string flat_packet;
        for (auto& client : m_clients) {
            if (client.listens.count(path) != 0) {
                client.session->send(packet, true);
            } else if (flat != path && client.listens.count(flat) != 0) {
                if (flat_packet.empty()) flat_packet = osc::encode_message({flat, in_arguments});
                if (!flat_packet.empty()) client.session->send(flat_packet, true);
            }
        }
    }

    void send_feedback(const std::string& in_packet, const udp::endpoint& in_target) {
        beast::error_code error;
        m_udp.send_to(net::buffer(in_packet), in_target, 0, error);
        if (error) {
            ++m_feedback_dropped;
            m_feedback_problem = endpoint_text(in_target) + ": " + error.message();
        }
    }

    // Every value of every shown channel to one target: a controller that just came.
    void send_everything(const udp::endpoint& in_target) {
        for (const auto& channel : m_channels) {
            if (!channel->shown) continue;
            const std::vector<CtrlPlus> values = shown_values(channel->snapshot);
            for (size_t i = 0; i < channel->snapshot.descriptions.size() && i < values.size(); ++i) {
                if (values[i].type == CtrlType::Event) continue;
                send_control(*channel, channel->snapshot.descriptions[i], value_arguments(values[i]), &in_target);
            }
        }
    }

    // A controller that sent OSC over UDP, with --reply: it gets every change from now on, and
    // every value at once. At most kMaxReplyTargets are replied to; the one heard from longest
    // ago makes room for a new one.
    void heard_from(const udp::endpoint& in_sender) {
        if (!m_options.reply) return;
        if (std::find(m_feedback.begin(), m_feedback.end(), in_sender) != m_feedback.end()) return;
        const auto now = Clock::now();
        for (auto& target : m_replies) {
            if (target.endpoint == in_sender) {
                target.heard = now;
                return;
            }
        }
        if (m_replies.size() >= kMaxReplyTargets) {
            const auto oldest = std::min_element(m_replies.begin(), m_replies.end(),
                                                 [](const ReplyTarget& in_a, const ReplyTarget& in_b) { return in_a.heard < in_b.heard; });
            print_note("feedback: no longer replying to " + endpoint_text(oldest->endpoint) + ", to make room for " +
                       endpoint_text(in_sender) + " (at most " + std::to_string(kMaxReplyTargets) + " controllers)");
            m_replies.erase(oldest);
        }
        m_replies.push_back({in_sender, now});
        print_note("feedback: replying to " + endpoint_text(in_sender));
        send_everything(in_sender);
    }

    void expire_replies(Clock::time_point in_now) {
        const auto timeout = std::chrono::seconds(m_options.reply_timeout_s);
        for (auto at = m_replies.begin(); at != m_replies.end();) {
            if (in_now - at->heard < timeout) {
                ++at;
                continue;
            }
            print_note("feedback: " + endpoint_text(at->endpoint) + " sent nothing for " +
                       std::to_string(m_options.reply_timeout_s) + " s; no longer replying to it");
            at = m_replies.erase(at);
        }
    }

    // ---- The namespace's changes ---------------------------------------------------------------

    // The node of a path in the namespace now, as JSON; empty when there is none.
    std::string node_json(const std::string& in_path) const {
        rapidjson::Document document;
        build_namespace(namespace_channels(), &document);
        const rapidjson::Value* node = find_node(document, in_path);
        return node != nullptr ? json_text(*node) : std::string();
    }

    std::set<std::string> channel_nodes(const Channel& in_channel) const {
        rapidjson::Document document;
        build_namespace(namespace_channels(), &document);
        std::set<std::string> paths;
        const rapidjson::Value* node = find_node(document, "/" + in_channel.name);
        if (node != nullptr) collect_paths(*node, &paths);
        return paths;
    }

    void announce_added(Channel& io_channel) {
        io_channel.nodes = channel_nodes(io_channel);
        path_event("PATH_ADDED", "/" + io_channel.name);
    }

    // New descriptions: the containers and methods that went (PATH_REMOVED) and came
    // (PATH_ADDED), each at the top of what changed, then the channel's new node (PATH_CHANGED).
    void announce_changed(Channel& io_channel) {
        const std::set<std::string> now = channel_nodes(io_channel);
        std::set<std::string> gone, came;
        std::set_difference(io_channel.nodes.begin(), io_channel.nodes.end(), now.begin(), now.end(),
                            std::inserter(gone, gone.end()));
        std::set_difference(now.begin(), now.end(), io_channel.nodes.begin(), io_channel.nodes.end(),
                            std::inserter(came, came.end()));
        for (const auto& path : topmost(gone)) path_event("PATH_REMOVED", path);
        for (const auto& path : topmost(came)) path_event("PATH_ADDED", path);
        io_channel.nodes = now;
        path_event("PATH_CHANGED", "/" + io_channel.name);
    }

    // PATH_ADDED and PATH_CHANGED carry the node, PATH_REMOVED its path.
    void path_event(const char* in_command, const std::string& in_path) {
        if (m_clients.empty()) return;
        std::string data;
        if (std::string(in_command) != "PATH_REMOVED") data = node_json(in_path);
        if (data.empty()) data = json_text(rapidjson::Value(in_path.c_str(), static_cast<rapidjson::SizeType>(in_path.size())));
        const std::string message = std::string("{\"COMMAND\":\"") + in_command + "\",\"DATA\":" + data + "}";
        for (auto& client : m_clients) client.session->send(message, false);
    }

    std::vector<NamespaceChannel> namespace_channels() const {
        std::vector<NamespaceChannel> list;
        for (const auto& channel : m_channels) {
            if (!channel->shown) continue;
            list.push_back({channel->name, channel->snapshot.descriptions, shown_values(channel->snapshot)});
        }
        std::sort(list.begin(), list.end(),
                  [](const NamespaceChannel& in_a, const NamespaceChannel& in_b) { return in_a.name < in_b.name; });
        return list;
    }

    // The path in the tree of the control whose flat path (without its group) is in_path, or
    // in_path itself.
    std::string tree_path(const std::string& in_path) const {
        for (const auto& channel : m_channels) {
            if (!channel->shown) continue;
            for (const auto& info : channel->snapshot.descriptions)
                if (flat_control_path(channel->name, info.name) == in_path) return control_path(channel->name, info);
        }
        return in_path;
    }

    std::string host_info_json() const {
        rapidjson::Document document;
        document.SetObject();
        auto& allocator = document.GetAllocator();
        document.AddMember("NAME", "dialtrove", allocator);
        rapidjson::Value extensions(rapidjson::kObjectType);
        for (const char* name : {"ACCESS", "VALUE", "RANGE", "CLIPMODE", "DESCRIPTION", "UNIT", "TAGS", "EXTENDED_TYPE",
                                 "LISTEN", "PATH_ADDED", "PATH_REMOVED", "PATH_CHANGED"})
            extensions.AddMember(rapidjson::StringRef(name), true, allocator);
        // This server's own attributes (docs/oscquery.md).
        for (const char* name : extension_attributes()) extensions.AddMember(rapidjson::StringRef(name), true, allocator);
        for (const char* name : {"CRITICAL", "PATH_RENAMED", "HTML"})
            extensions.AddMember(rapidjson::StringRef(name), false, allocator);
        document.AddMember("EXTENSIONS", extensions, allocator);
        if (!m_osc_address.empty())
            document.AddMember("OSC_IP", rapidjson::Value(m_osc_address.c_str(), allocator), allocator);
        document.AddMember("OSC_PORT", m_osc_port, allocator);
        document.AddMember("OSC_TRANSPORT", "UDP", allocator);
        return json_text(document);
    }

    // ---- OSC in ------------------------------------------------------------------------------

    void receive() {
        m_udp.async_receive_from(net::buffer(m_packet), m_sender, [this](beast::error_code in_error, size_t in_size) {
            if (in_error == net::error::operation_aborted || !m_udp.is_open()) return;
            // An error here (on Windows, a target's port that was closed) ends no more than this
            // one receive.
            if (!in_error && apply_packet(m_packet.data(), in_size, "OSC from " + endpoint_text(m_sender)))
                heard_from(m_sender);
            receive();
        });
    }

    // False when the packet is no OSC.
    bool apply_packet(const uint8_t* in_data, size_t in_size, const std::string& in_source) {
        std::vector<osc::Message> messages;
        std::string error;
        if (!osc::decode_packet(in_data, in_size, &messages, &error)) {
            note(in_source + ": dropped: " + error);
            return false;
        }
        for (const auto& message : messages) apply_message(message, in_source);
        return true;
    }

    // Sets what one message names: one control (by its path in the tree, or its flat path), or
    // with a pattern every control whose path in the tree it matches. What the message cannot set
    // gets one note.
    void apply_message(const osc::Message& in_message, const std::string& in_source) {
        const bool pattern = osc::is_pattern(in_message.address);
        bool matched = false;
        std::vector<std::string> refused;  // the controls left as they were
        std::string reason;                // why, for a message that names one control
        for (auto& channel : m_channels) {
            if (!channel->shown) continue;
            const std::string prefix = "/" + channel->name + "/";
            if (!pattern && in_message.address.compare(0, prefix.size(), prefix) != 0) continue;
            std::vector<CtrlPlus> changes;
            for (const auto& info : channel->snapshot.descriptions) {
                const std::string path = control_path(channel->name, info);
                if (pattern ? !osc::pattern_matches(in_message.address, path)
                            : path != in_message.address && flat_control_path(channel->name, info.name) != in_message.address)
                    continue;
                matched = true;
                CtrlPlus value;
                OscInput input = OscInput::Refuse;
                if (info.meta.read_only) reason = "the publisher reports control '" + info.name + "'; it is read-only";
                else input = value_from_arguments(info, in_message.arguments, &value, &reason);
                if (input == OscInput::Refuse) refused.push_back(path);
                if (input == OscInput::Set) changes.push_back(value);
            }
            if (!changes.empty()) write(*channel, changes, in_source + " " + in_message.address);
        }
        if (!matched) return note(in_source + ": dropped " + in_message.address + ": no control has that address");
        if (refused.size() == 1) return note(in_source + ": dropped " + in_message.address + ": " + reason);
        if (refused.size() > 1) {
            std::string names;
            for (const auto& path : refused) names += (names.empty() ? "" : ", ") + path;
            note(in_source + ": " + in_message.address + " with the type tags '," + in_message.tags() + "' left " +
                 names + " as they were: the arguments do not fit their kinds");
        }
    }

    void write(Channel& io_channel, std::vector<CtrlPlus> in_changes, const std::string& in_source) {
        std::vector<std::string> clamped;
        const Outcome outcome = check_changes(io_channel.snapshot.descriptions, in_source, true, &in_changes, &clamped);
        if (!outcome.ok()) return note("dropped " + outcome.message);
        std::string name;
        ChannelStatus status;
        if (!io_channel.writer.is_open()) status = io_channel.writer.open(io_channel.name);
        if (status.ok()) status = io_channel.writer.update(in_changes, &name);
        // Kept for the next program on the channel, as a set from the tool would be.
        if (status.code == ChannelError::Stored) return note(in_source + ": " + status.message);
        if (!status.ok()) {
            // Joined again for the next message: the channel may have been made anew.
            io_channel.writer.close();
            return note(in_source + ": not set: " + status.message);
        }
        // The follower sees these changes as it sees any other editor's, and sends them on.
    }

    // One line on standard error per dropped message, at most kNotesPerSecond a second; the
    // others are counted and told once the second is over.
    void note(const std::string& in_line) {
        if (m_notes_this_second < kNotesPerSecond) {
            print_note(in_line);
            ++m_notes_this_second;
        } else {
            ++m_notes_held;
        }
    }

    void flush_notes(Clock::time_point in_now) {
        if (in_now - m_note_second < std::chrono::seconds(1)) return;
        if (m_notes_held > 0) print_note(std::to_string(m_notes_held) + " more OSC messages were dropped");
        if (m_feedback_dropped > 0) {
            print_note("feedback: " + std::to_string(m_feedback_dropped) + " messages were not sent (last: " +
                       m_feedback_problem + ")");
        }
        m_feedback_dropped = 0;
        m_notes_held = 0;
        m_notes_this_second = 0;
        m_note_second = in_now;
    }

    // ---- WebSocket -----------------------------------------------------------------------------

    void open_client(beast::tcp_stream in_stream, Request in_request) {
        auto session = std::make_shared<WebSocketSession>(std::move(in_stream), kPacketLimit, limits().queued_events);
        m_clients.push_back(Client{session, {}});
        session->start(std::move(in_request), WebSocketSession::Handlers{
            [this](WebSocketSession& io_session, const std::string& in_data, bool in_binary) {
                on_client_message(io_session, in_data, in_binary);
            }});
    }

    void on_client_message(WebSocketSession& io_session, const std::string& in_data, bool in_binary) {
        if (in_binary) {
            apply_packet(reinterpret_cast<const uint8_t*>(in_data.data()), in_data.size(), "OSC from a WebSocket");
            return;
        }
        Client* client = nullptr;
        for (auto& candidate : m_clients)
            if (candidate.session.get() == &io_session) client = &candidate;
        if (client == nullptr) return;
        client->last_heard = std::chrono::steady_clock::now();
        // The tool's one parse of outside JSON: iterative and depth-bounded, so no message can
        // exhaust the stack.
        rapidjson::Document command;
        JsonProblem problem;
        const bool parsed = parse_json(in_data, &command, &problem);
        const auto name = parsed && command.IsObject() ? command.FindMember("COMMAND") : rapidjson::Value::MemberIterator();
        if (!parsed || !command.IsObject() || name == command.MemberEnd() || !name->value.IsString()) {
            return note("a WebSocket client sent text that is no command: " + in_data.substr(0, 80));
        }
        const std::string verb = name->value.GetString();
        const auto data = command.FindMember("DATA");
        const bool has_path = data != command.MemberEnd() && data->value.IsString();
        const std::string path = has_path ? data->value.GetString() : std::string();
        if ((verb == "LISTEN" || verb == "IGNORE") && has_path) client->commanded = true;
        // A path is listened to as it is given: a grouped control's flat path gets its messages
        // at that address.
        if (verb == "LISTEN" && has_path) {
            if (client->listens.size() < kMaxListens) client->listens.insert(path);
            else note("a WebSocket client listens to more than " + std::to_string(kMaxListens) + " paths");
        } else if (verb == "IGNORE" && has_path) {
            client->listens.erase(path);
        } else {
            note("a WebSocket client sent a command this server does not know: " + in_data.substr(0, 80));
        }
    }

    // Closes the client that least deserves its place (see Client); false when none is open.
    bool give_up_a_client() {
        Client* chosen = nullptr;
        for (Client& client : m_clients) {
            if (client.session->closed()) continue;
            if (chosen == nullptr || (chosen->commanded && !client.commanded) ||
                (chosen->commanded == client.commanded && client.last_heard < chosen->last_heard))
                chosen = &client;
        }
        if (chosen == nullptr) return false;
        chosen->session->close();
        return true;
    }

    size_t open_clients() const {
        return static_cast<size_t>(std::count_if(m_clients.begin(), m_clients.end(),
                                                 [](const Client& in_client) { return !in_client.session->closed(); }));
    }

    net::io_context& m_io;
    OscQueryOptions m_options;
    std::list<Client> m_clients;
    udp::socket m_udp;
    udp::endpoint m_sender;
    std::array<uint8_t, kPacketLimit> m_packet{};
    std::string m_osc_address;
    unsigned short m_osc_port = 0;
    bool m_osc_v6 = false;
    std::vector<udp::endpoint> m_feedback;  // --feedback
    std::vector<ReplyTarget> m_replies;     // --reply
    size_t m_feedback_dropped = 0;          // this second
    std::string m_feedback_problem;
    Clock::time_point m_last_scan{};
    Clock::time_point m_note_second = Clock::now();
    size_t m_notes_this_second = 0;
    size_t m_notes_held = 0;
    sys::Child* m_advertiser = nullptr;
    uint64_t m_last_id = 0;
    // Last: the followers stop (and their threads end) before anything they post to goes.
    std::vector<std::unique_ptr<Channel>> m_channels;
};

Answer OscQueryServer::handle(const Request& in_request, const tcp::endpoint& in_local) {
    const unsigned version = in_request.version();
    const std::string host(in_request[http::field::host]);
    if (!host_allowed(host, in_local)) {
        return error_response(version, 403, "the Host header '" + host + "' does not name this server");
    }
    if (is_websocket_upgrade(in_request)) {
        if (!websocket_origin_allowed(in_request)) {
            return error_response(version, 403, "WebSocket connections from the page of '" +
                                                     std::string(in_request[http::field::origin]) + "' are refused");
        }
        // Every place taken: one is given up, as HTTP sessions make room, so that idle clients
        // of any local process never keep a controller out.
        while (open_clients() >= limits().streams) {
            if (!give_up_a_client())
                return error_response(version, 503, "too many WebSocket clients are connected; close one");
        }
        Answer answer;
        answer.take_over = [this](beast::tcp_stream in_stream, Request in_upgrade) {
            open_client(std::move(in_stream), std::move(in_upgrade));
        };
        return answer;
    }
    if (in_request.method() != http::verb::get) {
        return error_response(version, 405, "the namespace is read with GET; values are set with OSC");
    }
    Target target;
    if (!parse_target(std::string(in_request.target()), &target)) {
        return error_response(version, 400, "the path has a broken %-escape");
    }
    std::string path;
    for (const auto& segment : target.segments) path += "/" + segment;
    if (path.empty()) path = "/";
    if (target.query == "HOST_INFO") return json_response(version, 200, host_info_json());
    rapidjson::Document document;
    build_namespace(namespace_channels(), &document);
    const rapidjson::Value* node = find_node(document, path);
    if (node == nullptr) node = find_node(document, tree_path(path));  // a grouped control by its flat path
    if (node == nullptr) return error_response(version, 404, "no node at " + path);
    if (target.query.empty()) return json_response(version, 200, json_text(*node));
    if (!is_known_attribute(target.query)) {
        return error_response(version, 400, "'" + target.query + "' is not an attribute this server knows");
    }
    const auto attribute = node->FindMember(rapidjson::StringRef(target.query.c_str()));
    if (attribute == node->MemberEnd()) return make_response(version, http::status::no_content, "application/json", "");
    rapidjson::Document answer;
    answer.SetObject();
    answer.AddMember(rapidjson::Value(target.query.c_str(), answer.GetAllocator()),
                     rapidjson::Value(attribute->value, answer.GetAllocator()), answer.GetAllocator());
    return json_response(version, 200, json_text(answer));
}

// --feedback: HOST:PORT as --listen takes it, or PORT alone for this machine's loopback.
Outcome parse_feedback(const std::string& in_text, bool in_v6, udp::endpoint* out_target) {
    const bool port_only = !in_text.empty() && in_text.find_first_not_of("0123456789") == std::string::npos;
    const std::string text = port_only ? (in_v6 ? "[::1]:" : "127.0.0.1:") + in_text : in_text;
    std::string host;
    tcp::endpoint endpoint;
    if (!parse_listen(text, &host, &endpoint) || endpoint.port() == 0 || endpoint.address().is_unspecified()) {
        return failure(ExitUsage, "--feedback '" + in_text +
                                      "' is not HOST:PORT or PORT; give where a controller listens, e.g. 127.0.0.1:9000");
    }
    if (endpoint.address().is_v6() != in_v6) {
        return failure(ExitUsage, "--feedback '" + in_text + "' is IPv" + (in_v6 ? "4" : "6") +
                                      ", but OSC is received on IPv" + (in_v6 ? "6" : "4") +
                                      " (--listen), and feedback leaves from there");
    }
    *out_target = udp::endpoint(endpoint.address(), endpoint.port());
    return success();
}

}  // namespace

Outcome run_oscquery(const OscQueryOptions& in_options) {
    std::string host;
    tcp::endpoint endpoint;
    if (!parse_listen(in_options.listen, &host, &endpoint)) {
        return failure(ExitUsage, "--listen '" + in_options.listen +
                                      "' is not HOST:PORT; give an address and a port, e.g. 127.0.0.1:8080");
    }
    if (in_options.osc_port > 65535) return failure(ExitUsage, "--osc-port must be a port number, 0 to 65535");
    for (const auto& name : in_options.channels) {
        const ChannelStatus status = check_channel_name(name);
        if (!status.ok()) return failure(ExitUsage, status.message);
    }
#ifdef _WIN32
    if (in_options.zeroconf) {
        return failure(ExitUsage, "--zeroconf is offered by the Linux build only (it runs avahi-publish-service); "
                                  "give controllers the address that oscquery prints");
    }
#endif
    net::io_context io_context{1};
    OscQueryServer server(io_context, in_options);
    std::string listen_problem;
    if (!server.listen(endpoint, host, &listen_problem)) return failure(ExitUsage, listen_problem);
    Outcome outcome = server.listen_osc(endpoint.address(), in_options.osc_port);
    if (!outcome.ok()) return outcome;
    for (const auto& text : in_options.feedback) {
        udp::endpoint target;
        outcome = parse_feedback(text, server.osc_v6(), &target);
        if (!outcome.ok()) return outcome;
        server.add_feedback(target);
        if (!target.address().is_loopback()) {
            print_note("warning: feedback goes to " + endpoint_text(target) +
                       ", beyond this machine: anyone there can read every value");
        }
    }
    const net::ip::address address = endpoint.address();
    std::string shown = host;
    if (address.is_unspecified()) shown = address.is_v6() ? "[::1]" : "127.0.0.1";
    if (!address.is_loopback()) {
        print_note("warning: listening on " + host +
                   ", beyond this machine: anyone who can reach it can read and change values");
    }
    print_note("warning: any program on this machine can change values through this server");
    print_note(std::string("serving ") +
               (in_options.channels.empty() ? "every channel with a publisher" : "the channels named") +
               " over OSCQuery (Ctrl-C to stop)");
    if (in_options.zeroconf) {
        if (address.is_loopback()) {
            print_note("warning: --zeroconf announces the server on the network, but it listens on " + host +
                       " only: other machines see it and cannot reach it; give --listen an address they reach");
        }
        // The name is what controllers list; the port tells two servers on one machine apart.
        sys::Child* advertiser = sys::start_program(
            kAdvertiser, {"Dialtrove " + std::to_string(server.port()), "_oscjson._tcp", std::to_string(server.port())});
        if (advertiser == nullptr) {
            return failure(ExitUsage, std::string("--zeroconf needs ") + kAdvertiser +
                                          ", which cannot be started; install it (Debian: apt-get install avahi-utils)");
        }
        server.advertise(advertiser);
        print_note(std::string("advertising _oscjson._tcp on port ") + std::to_string(server.port()) + " with " +
                   kAdvertiser);
    }
    // The channels there already are taken in before a client learns the address.
    server.start();
    print_line("http://" + shown + ":" + std::to_string(server.port()) + "/");
    print_line("osc.udp://" + shown + ":" + std::to_string(server.osc_port()) + "/");
    server.run(std::chrono::milliseconds(in_options.interval_ms), sys::interrupt_requested);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
