// oscquery: an OSCQuery server on one thread (web_server.h, with the WebSocket of web_socket.h
// and a UDP socket on the same I/O context). Each served channel is followed through the
// library's editor API; its controls form the namespace /CHANNEL/CONTROL. OSC messages, from UDP
// or as binary WebSocket messages, set controls with the checks of 'dialtrove set' (values
// outside a range are clamped); every change of a listened path goes to its listeners as OSC.
#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <memory>
#include <set>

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

constexpr auto kScanPeriod = std::chrono::milliseconds(500);  // looking for channels that came or went
constexpr size_t kPacketLimit = 65536;                       // the largest UDP datagram
constexpr size_t kMaxListens = 4096;                         // paths one client may listen to
constexpr size_t kNotesPerSecond = 10;                       // notes on dropped messages; the rest are counted
// Avahi's command-line publisher (Debian's avahi-utils) announces the service while it runs.
constexpr const char* kAdvertiser = "avahi-publish-service";

// One channel as the server follows it.
struct Channel {
    std::string name;
    ChannelEditor editor;
    ChannelSnapshot snapshot;
    bool shown = false;  // in the namespace now: a publisher is there and has published
    std::string problem;  // why it could not be joined, told once until it changes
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

class OscQueryServer : public web::Server {
public:
    OscQueryServer(net::io_context& io_context, const OscQueryOptions& in_options)
        : Server(io_context, Limits{}), m_options(in_options), m_udp(io_context) {}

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
        if (error) {
            return failure(ExitUsage, "cannot receive OSC on UDP port " + std::to_string(wanted) + ": " +
                                          error.message() + "; choose another --osc-port");
        }
        // A server on every address has no one address to name: a client then sends OSC to the
        // host it reached the namespace on, as OSCQuery says for a missing OSC_IP.
        if (!in_address.is_unspecified()) m_osc_address = in_address.to_string();
        m_osc_port = m_udp.local_endpoint().port();
        return success();
    }

    unsigned short osc_port() const { return m_osc_port; }

    // The advertiser runs beside the server and ends with it.
    void advertise(sys::Child* in_advertiser) { m_advertiser = in_advertiser; }
    ~OscQueryServer() override { sys::end_child(m_advertiser); }

    void start() {
        for (const auto& name : m_options.channels) add_channel(name);
        receive();
    }

    Answer handle(const Request& in_request, const tcp::endpoint& in_local) override;

private:
    void tick() override {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last_scan >= kScanPeriod) {
            scan();
            m_last_scan = now;
        }
        for (auto& channel : m_channels) follow(*channel);
        m_clients.remove_if([](const Client& in_client) { return in_client.session->closed(); });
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
        m_channels.push_back(std::move(channel));
    }

    Channel* find_channel(const std::string& in_name) {
        for (auto& channel : m_channels)
            if (channel->name == in_name) return channel.get();
        return nullptr;
    }

    // Joins the channels not joined yet; without channels on the command line, also takes in
    // every channel that has a publisher now and lets go of those that have none.
    void scan() {
        if (m_options.channels.empty()) {
            const std::vector<std::string> live = dialtrove::live_channel_names();
            for (const auto& name : live)
                if (find_channel(name) == nullptr) add_channel(name);
            const auto gone = [&live](const std::unique_ptr<Channel>& in_channel) {
                return std::find(live.begin(), live.end(), in_channel->name) == live.end();
            };
            for (auto& channel : m_channels)
                if (gone(channel)) hide(*channel);
            m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(), gone), m_channels.end());
        }
        for (auto& channel : m_channels) {
            if (channel->editor.is_open()) continue;
            const ChannelStatus status = channel->editor.open(channel->name);
            if (!status.ok()) {
                if (status.message != channel->problem) print_note(status.message + "; serving it once it can be joined");
                channel->problem = status.message;
                continue;
            }
            channel->problem.clear();
            ChannelSnapshot snapshot;
            if (channel->editor.read(&snapshot).ok()) update(*channel, std::move(snapshot), true);
        }
    }

    // One look at a joined channel: what changed goes to the WebSocket clients.
    void follow(Channel& io_channel) {
        if (!io_channel.editor.is_open()) return;
        ChannelSnapshot snapshot;
        const uint32_t events = io_channel.editor.wait(0, &snapshot);
        if (events == ChannelEvent::None) return;
        update(io_channel, std::move(snapshot), (events & ~uint32_t(ChannelEvent::ValuesChanged)) != 0);
    }

    // Takes in a new snapshot: the channel enters or leaves the namespace, or changes its
    // controls (PATH_ADDED, PATH_REMOVED, PATH_CHANGED to every client), and each listened
    // value that changed goes to its listeners.
    void update(Channel& io_channel, ChannelSnapshot in_snapshot, bool in_structure) {
        const bool show = in_snapshot.publisher_present && !in_snapshot.descriptions.empty();
        ChannelSnapshot before = std::move(io_channel.snapshot);
        io_channel.snapshot = std::move(in_snapshot);
        if (show) take_metadata(io_channel, before);
        mark_read_only(io_channel.snapshot);
        if (!show) return hide(io_channel);
        if (!io_channel.shown) {
            io_channel.shown = true;
            path_event("PATH_ADDED", io_channel, true);
            send_values(io_channel, nullptr);
            return;
        }
        if (in_structure && !same_descriptions(before.descriptions, io_channel.snapshot.descriptions)) {
            path_event("PATH_CHANGED", io_channel, true);
            send_values(io_channel, nullptr);
            return;
        }
        send_values(io_channel, &before);
    }

    // Labels, units and options come from the channel's description file, read again only when
    // the published descriptions change; without a readable file the controls have none.
    static void take_metadata(Channel& io_channel, const ChannelSnapshot& in_before) {
        auto& descriptions = io_channel.snapshot.descriptions;
        if (std::any_of(descriptions.begin(), descriptions.end(),
                        [](const CtrlPlusInfo& in_info) { return !in_info.meta.empty(); }))
            return;  // the snapshot has them already
        if (io_channel.shown && same_descriptions(in_before.descriptions, descriptions)) {
            for (size_t i = 0; i < descriptions.size(); ++i) descriptions[i].meta = in_before.descriptions[i].meta;
            return;
        }
        read_control_meta(io_channel.name.c_str(), &descriptions);
    }

    // A control the publisher marked read-only in the channel counts as one its file marks.
    static void mark_read_only(ChannelSnapshot& io_snapshot) {
        for (size_t i = 0; i < io_snapshot.descriptions.size() && i < io_snapshot.read_only.size(); ++i)
            if (io_snapshot.read_only[i]) io_snapshot.descriptions[i].meta.read_only = true;
    }

    // What the namespace and the listeners see of each control: the value the publisher's
    // program reports it uses, where it reports one, else the value set.
    static std::vector<CtrlPlus> shown_values(const ChannelSnapshot& in_snapshot) {
        std::vector<CtrlPlus> values = in_snapshot.values;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i < in_snapshot.reported.size() && in_snapshot.reported[i] && i < in_snapshot.reported_values.size())
                values[i] = in_snapshot.reported_values[i];
        }
        return values;
    }

    void hide(Channel& io_channel) {
        if (io_channel.shown) path_event("PATH_REMOVED", io_channel, false);
        io_channel.shown = false;
    }

    static bool same_descriptions(const std::vector<CtrlPlusInfo>& in_a, const std::vector<CtrlPlusInfo>& in_b) {
        if (in_a.size() != in_b.size()) return false;
        for (size_t i = 0; i < in_a.size(); ++i) {
            if (in_a[i].name != in_b[i].name || in_a[i].type != in_b[i].type || in_a[i].text != in_b[i].text ||
                in_a[i].value != in_b[i].value || in_a[i].min != in_b[i].min || in_a[i].max != in_b[i].max)
                return false;
        }
        return true;
    }

    // The values of in_channel that differ from in_before (every value when it is null) to the
    // clients that listen to their paths. An event goes out, without arguments, when it fires.
    void send_values(const Channel& in_channel, const ChannelSnapshot* in_before) {
        if (m_clients.empty()) return;
        const std::vector<CtrlPlus> now = shown_values(in_channel.snapshot);
        const std::vector<CtrlPlus> before = in_before != nullptr ? shown_values(*in_before) : std::vector<CtrlPlus>();
        for (size_t i = 0; i < in_channel.snapshot.descriptions.size() && i < now.size(); ++i) {
            const CtrlPlus& value = now[i];
            const bool fired = value.type == CtrlType::Event && value.value[0] > 0.0f;
            if (value.type == CtrlType::Event && !fired) continue;
            if (in_before != nullptr && i < before.size()) {
                const CtrlPlus& old = before[i];
                if (old.name == value.name && old.type == value.type &&
                    same_value(value.type, value.value, value.text, old.value, old.text))
                    continue;
            }
            const std::string path = control_path(in_channel.name, value.name);
            std::string packet;
            for (auto& client : m_clients) {
                if (client.listens.count(path) == 0) continue;
                if (packet.empty()) packet = osc::encode_message({path, value_arguments(value)});
                if (!packet.empty()) client.session->send(packet, true);
            }
        }
    }

    // PATH_ADDED and PATH_CHANGED carry the channel's node, PATH_REMOVED its path.
    void path_event(const char* in_command, const Channel& in_channel, bool in_with_node) {
        const std::string path = "/" + in_channel.name;
        std::string data;
        if (in_with_node) {
            rapidjson::Document document;
            build_namespace(namespace_channels(), &document);
            const rapidjson::Value* node = find_node(document, path);
            if (node != nullptr) data = json_text(*node);
        }
        if (data.empty()) data = json_text(rapidjson::Value(path.c_str(), static_cast<rapidjson::SizeType>(path.size())));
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

    std::string host_info_json() const {
        rapidjson::Document document;
        document.SetObject();
        auto& allocator = document.GetAllocator();
        document.AddMember("NAME", "dialtrove", allocator);
        rapidjson::Value extensions(rapidjson::kObjectType);
        for (const char* name : {"ACCESS", "VALUE", "RANGE", "CLIPMODE", "DESCRIPTION", "UNIT", "LISTEN", "PATH_ADDED",
                                 "PATH_REMOVED", "PATH_CHANGED"})
            extensions.AddMember(rapidjson::StringRef(name), true, allocator);
        for (const char* name : {"TAGS", "EXTENDED_TYPE", "CRITICAL", "PATH_RENAMED", "HTML"})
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
            if (!in_error) {
                apply_packet(m_packet.data(), in_size, "OSC from " + m_sender.address().to_string() + ":" +
                                                          std::to_string(m_sender.port()));
            }
            receive();
        });
    }

    void apply_packet(const uint8_t* in_data, size_t in_size, const std::string& in_source) {
        std::vector<osc::Message> messages;
        std::string error;
        if (!osc::decode_packet(in_data, in_size, &messages, &error)) return note(in_source + ": dropped: " + error);
        for (const auto& message : messages) apply_message(message, in_source);
    }

    // Sets what one message names: one control, or with a pattern every control it matches. What
    // the message cannot set gets one note.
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
                const std::string path = control_path(channel->name, info.name);
                if (pattern ? !osc::pattern_matches(in_message.address, path) : path != in_message.address) continue;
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
        const ChannelStatus status = io_channel.editor.update(in_changes, &name);
        if (!status.ok()) return note(in_source + ": not set: " + status.message);
        // The editor does not tell its own changes as news: the listeners hear of them now.
        const ChannelSnapshot before = io_channel.snapshot;
        auto& values = io_channel.snapshot.values;
        for (const auto& change : in_changes) {
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i].name == change.name && values[i].type == change.type) values[i] = change;
        }
        send_values(io_channel, &before);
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

    void flush_notes(std::chrono::steady_clock::time_point in_now) {
        if (in_now - m_note_second < std::chrono::seconds(1)) return;
        if (m_notes_held > 0) print_note(std::to_string(m_notes_held) + " more OSC messages were dropped");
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
            return apply_packet(reinterpret_cast<const uint8_t*>(in_data.data()), in_data.size(), "OSC from a WebSocket");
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

    OscQueryOptions m_options;
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::list<Client> m_clients;
    udp::socket m_udp;
    udp::endpoint m_sender;
    std::array<uint8_t, kPacketLimit> m_packet{};
    std::string m_osc_address;
    unsigned short m_osc_port = 0;
    std::chrono::steady_clock::time_point m_last_scan{};
    std::chrono::steady_clock::time_point m_note_second = std::chrono::steady_clock::now();
    size_t m_notes_this_second = 0;
    size_t m_notes_held = 0;
    sys::Child* m_advertiser = nullptr;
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
    const Outcome outcome = server.listen_osc(endpoint.address(), in_options.osc_port);
    if (!outcome.ok()) return outcome;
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
    print_line("http://" + shown + ":" + std::to_string(server.port()) + "/");
    print_line("osc.udp://" + shown + ":" + std::to_string(server.osc_port()) + "/");
    server.start();
    server.run(std::chrono::milliseconds(in_options.interval_ms), sys::interrupt_requested);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
