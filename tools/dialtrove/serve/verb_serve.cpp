// serve: an HTTP server on one thread (Boost.Beast over Boost.Asio, through web_server.h) that
// follows the served channels through the library's ChannelEditor, looking at each on a timer,
// and pushes what changed to every open event stream.
// Every request must carry the per-run token as the first part of its path, name this server in
// its Host header, and, when it changes something, come from this server's own page (Origin)
// with a JSON body.
#include <algorithm>
#include <chrono>
#include <memory>

#include <rapidjson/document.h>

#include "channel_access.h"
#include "channel_list.h"
#include "json_input.h"
#include "serve.h"
#include "serve_channels.h"
#include "system.h"
#include "value_json.h"
#include "web_server.h"
#include "wording.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

using namespace web;

// Longer than the usual tick, so that not every tick lists the system's channels: at the default
// interval of 20 ms about one tick in 25 does.
constexpr auto kScanPeriod = std::chrono::milliseconds(500);  // looking for channels that came or went

// Owns the served channels, answers requests from them and, on each tick, sends what changed to
// the open streams. A request passes handle, which checks Host and token and picks a route;
// on_channel finds the channel, on_write checks the body, and the route's lambda calls the
// ServedChannel. Requests and ticks share m_channels without a lock, which holds only while both
// run on one thread. No handler sends a write to the streams itself: the channel queues it and the
// next tick carries it to every page.
class ServeServer : public web::Server {
public:
    ServeServer(net::io_context& io_context, const ServeOptions& in_options, std::string in_token)
        : Server(io_context, Limits{}), m_options(in_options), m_token(std::move(in_token)) {
        // The channels are only created here; the first tick tries to join them. With names given,
        // this list stays the same for the whole run.
        for (const auto& name : in_options.channels)
            m_channels.push_back(std::make_unique<ServedChannel>(name, in_options.capacity));
        // The handlers capture this, and the table is a member, so they do not outlive the server.
        // They find channels by name at each request, so the table need not be rebuilt when
        // channels come or go.
        m_routes = routes();
    }

    Answer handle(const Request& in_request, const tcp::endpoint& in_local) override;
    // A request that carries the token: its connection keeps its place when connections run out.
    bool trusted(const Request& in_request) const override {
        // Looks at the token alone, on a parse of its own; Host and route are left to handle. The
        // test for an empty list must come before segments[0] is read.
        Target target;
        return parse_target(std::string(in_request.target()), &target) && !target.segments.empty() &&
               same_secret(target.segments[0], m_token);
    }

private:
    void tick() override {
        std::vector<std::string> events;
        const auto now = std::chrono::steady_clock::now();
        // m_last_scan starts at the clock's epoch, so the first tick normally scans at once.
        if (m_options.channels.empty() && now - m_last_scan >= kScanPeriod) {
            // Scanned before the polls, so a channel found now is joined in the same tick, and its
            // "channel" event follows the "channels" event that lists it. That list is made before
            // the join, so the new entry still says live false and capacity 0.
            if (follow_channels()) events.push_back(sse_event("channels", channels_json()));
            m_last_scan = now;
        }
        // All channels append to one list, so a tick reaches the streams as one batch, in the
        // order of m_channels.
        for (auto& channel : m_channels) channel->poll(&events);
        streams().send(std::move(events));
    }

    // Without channels on the command line: serves every channel with a publisher, as
    // 'dialtrove channels' finds them; a channel leaves once its publisher is gone. True when
    // the list changed.
    bool follow_channels() {
        // One listing serves both the adding and the removing. A channel added below is not live
        // until its first poll, but it is in found, so the same pass does not erase it again.
        const std::vector<std::string> found = live_channel_names();
        bool changed = false;
        for (const auto& name : found) {
            if (find_channel(name) != nullptr) continue;
            // Each channel with its own capacity, as its segments were made.
            m_channels.push_back(std::make_unique<ServedChannel>(name, 0));
            changed = true;
        }
        const size_t before = m_channels.size();
        m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                        [&found](const std::unique_ptr<ServedChannel>& in_channel) {
                                            // Both conditions are needed. A channel that is
                                            // missing from the listing but still live here stays
                                            // until a poll has seen its publisher go, so the pages
                                            // get its "channel" event before it leaves the list.
                                            return !in_channel->live() &&
                                                   std::find(found.begin(), found.end(), in_channel->name()) == found.end();
                                        }),
                         m_channels.end());
        return changed || m_channels.size() != before;
    }

    // The pointer is good until follow_channels erases the channel, so it is asked for anew at
    // each request and not kept.
    ServedChannel* find_channel(const std::string& in_name) {
        for (auto& channel : m_channels)
            if (channel->name() == in_name) return channel.get();
        return nullptr;
    }
    std::string channels_json() const;
    std::vector<std::string> first_events() const;

    // A handler of one served channel, named by the route's {channel}.
    using ChannelHandler = std::function<Answer(const Request&, const RouteParams&, ServedChannel&)>;
    // A handler of a request that changes values, given its parsed JSON body.
    using WriteHandler =
        std::function<Answer(const Request&, const RouteParams&, ServedChannel&, const rapidjson::Document&)>;
    Handler on_channel(ChannelHandler in_handler);
    // The checks of every request that changes values (Origin, content type, a JSON object, or
    // with in_array_too an array), then in_handler on the channel.
    Handler on_write(bool in_array_too, WriteHandler in_handler);
    std::vector<Route> routes();

    ServeOptions m_options;
    std::string m_token;
    // Held by pointer because a ServedChannel can be neither copied nor moved, which a vector
    // needs in order to grow.
    std::vector<std::unique_ptr<ServedChannel>> m_channels;
    std::vector<Route> m_routes;
    std::chrono::steady_clock::time_point m_last_scan{};
};

// Only what a list of channels needs; controls and values travel in each channel's state_json.
std::string ServeServer::channels_json() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("channels");
    writer.StartArray();
    for (const auto& channel : m_channels) {
        writer.StartObject();
        writer.Key("name");
        writer.String(channel->name().c_str(), static_cast<rapidjson::SizeType>(channel->name().size()));
        writer.Key("capacity");
        writer.Uint(channel->capacity());
        writer.Key("live");
        writer.Bool(channel->live());
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return utf8_json(buffer.GetString());
}

std::vector<std::string> ServeServer::first_events() const {
    // A new stream starts with the whole state, so a page that connects again needs no other
    // request to catch up. The retry field asks the browser to wait 500 ms before it reconnects. A
    // write made since the last tick is already in this state and is also still queued, so the
    // next tick repeats the same values to this page.
    std::vector<std::string> events{"retry: 500\n\n", sse_event("channels", channels_json())};
    for (const auto& channel : m_channels) events.push_back(sse_event("channel", channel->state_json()));
    return events;
}

Answer ServeServer::handle(const Request& in_request, const tcp::endpoint& in_local) {
    const unsigned version = in_request.version();
    const std::string host(in_request[http::field::host]);
    // Checked before the path, so a request under another host name is refused whether or not it
    // has the token.
    if (!host_allowed(host, in_local)) {
        return error_response(version, 403, "the Host header '" + host +
                                                "' does not name this server; open the URL that 'dialtrove serve' printed");
    }
    // The path is /TOKEN/REST; the query, if any, plays no part.
    Target target;
    if (!parse_target(std::string(in_request.target()), &target))
        return error_response(version, 400, "the path has a broken %-escape or an escaped NUL (%00)");
    std::vector<std::string>& parts = target.segments;
    // A request target need not start with a slash: HTTP also allows * and a whole URL. The tests
    // for empty come first, so that path[0] and parts[0] exist when they are read.
    if (target.path.empty() || target.path[0] != '/' || parts.empty() || !same_secret(parts[0], m_token))
        return error_response(version, 403, "wrong or missing token; open the URL that 'dialtrove serve' printed");
    // The routes are written without the token: /TOKEN/api/channels leaves "api" and "channels".
    // For /TOKEN/ an empty segment remains, which gives the {file} route an empty name and so the
    // index page.
    parts.erase(parts.begin());
    if (parts.empty()) {
        // "/TOKEN" without its slash: the page's relative paths need it.
        Response response = make_response(version, http::status::permanent_redirect, "text/plain", "");
        // From /TOKEN a browser would resolve api/events to /api/events and lose the token; from
        // /TOKEN/ it becomes /TOKEN/api/events.
        response.set(http::field::location, target.path + "/");
        return response;
    }
    RouteParams params;
    const Route* route = match_route(m_routes, in_request.method(), parts, &params);
    // The route can be used without a test because the table ends with an entry that takes any
    // path with any method. Keep that entry when the table changes.
    return route->handler(in_request, params);
}

Handler ServeServer::on_channel(ChannelHandler in_handler) {
    // The handler is captured by value, since the closure stays in the route table long after this
    // call. The channel is looked up per request because the served list can change between two of
    // them; the reference handed on is for this call only.
    return [this, in_handler](const Request& in_request, const RouteParams& in_params) -> Answer {
        ServedChannel* channel = find_channel(in_params["channel"]);
        if (channel == nullptr) {
            return error_response(in_request.version(), 404, "no channel '" + in_params["channel"] + "' is served here",
                                  ExitNoChannel);
        }
        return in_handler(in_request, in_params, *channel);
    };
}

Handler ServeServer::on_write(bool in_array_too, WriteHandler in_handler) {
    // Built on on_channel, so an unknown channel gets its 404 before any check below. The headers
    // are checked first and the body is parsed only once they pass. With in_array_too false the
    // handler may call FindMember straight away, since the body is then an object.
    return on_channel([in_array_too, in_handler](const Request& in_request, const RouteParams& in_params,
                                                 ServedChannel& io_channel) -> Answer {
        const unsigned version = in_request.version();
        // Only this server's own page may change values: a page of another site can make a
        // browser send a request here, but not with this Origin and a JSON content type without
        // asking.
        if (!same_origin(in_request)) {
            const std::string origin(in_request[http::field::origin]);
            return error_response(version, 403, origin.empty() ? "a request that changes values needs an Origin header"
                                                               : "requests from origin '" + origin + "' are refused");
        }
        if (!json_body(in_request))
            return error_response(version, 415, "the body must be JSON, with Content-Type: application/json");
        rapidjson::Document body;
        JsonProblem problem;
        if (!parse_json(in_request.body(), &body, &problem)) {
            // This wording has no offset: the reason completes the phrase "the body's ...".
            if (problem.too_deep) return error_response(version, 400, "the body's " + problem.reason);
            return error_response(version, 400, "the body is not valid JSON at offset " +
                                                    std::to_string(problem.offset) + ": " + problem.reason);
        }
        if (!body.IsObject() && !(in_array_too && body.IsArray()))
            return error_response(version, 400, "the body must be a JSON object");
        return in_handler(in_request, in_params, io_channel, body);
    });
}

// The answer to a request that changed values through the channel.
Answer write_answer(unsigned in_version, const WriteReply& in_reply) {
    // The exit code goes along because one status covers several mistakes: ExitBadValue (5) and
    // ExitOutOfRange (6) both answer 400, and the code tells them apart.
    return in_reply.status == 200 ? json_response(in_version, 200, "{\"ok\":true}")
                                  : error_response(in_version, in_reply.status, in_reply.message, in_reply.code);
}

std::vector<Route> ServeServer::routes() {
    using http::verb;
    // The order of the entries matters: exact paths stand before the patterns that also cover
    // them, and each group ends with the answer for what it does not take. A new path must go
    // above the ** entry of its group, or that entry answers for it.
    std::vector<Route> table;
    table.push_back({verb::get, "api/events", [this](const Request& in_request, const RouteParams&) -> Answer {
                         // Refused while this is still an ordinary request, because after
                         // take_over there is no response left to carry a status.
                         if (streams().full()) {
                             // The connection is closed too, so that clients turned away free their place.
                             Response response = error_response(in_request.version(), 503,
                                                                "too many event streams are open; close a page");
                             response.keep_alive(false);
                             return response;
                         }
                         Answer answer;
                         // Runs once the connection is handed over, after this handler has
                         // returned. The first events are built in the same call that adds the
                         // stream, so no tick can fall between the two and leave the page without
                         // a change.
                         answer.take_over = [this](beast::tcp_stream in_stream, Request in_opening) {
                             streams().open(std::move(in_stream), in_opening.version(), first_events());
                         };
                         return answer;
                     }});
    table.push_back({verb::get, "api/channels", [this](const Request& in_request, const RouteParams&) -> Answer {
                         return json_response(in_request.version(), 200, channels_json());
                     }});
    table.push_back({kAnyMethod, "api/channels", [](const Request& in_request, const RouteParams&) -> Answer {
                         return error_response(in_request.version(), 405, "use GET on api/channels");
                     }});
    table.push_back({verb::get, "api/channels/{channel}",
                     on_channel([](const Request& in_request, const RouteParams&, ServedChannel& io_channel) -> Answer {
                         return json_response(in_request.version(), 200, io_channel.state_json());
                     })});
    table.push_back({verb::get, "api/channels/{channel}/presets",
                     on_channel([](const Request& in_request, const RouteParams&, ServedChannel& io_channel) -> Answer {
                         std::string json;
                         const WriteReply reply = io_channel.presets_json(&json);
                         // The text is filled in only on success, so a refusal must be answered
                         // from the reply.
                         if (reply.status != 200) return write_answer(in_request.version(), reply);
                         return json_response(in_request.version(), 200, json);
                     })});
    table.push_back({verb::get, "api/channels/{channel}/save",
                     on_channel([](const Request& in_request, const RouteParams&, ServedChannel& io_channel) -> Answer {
                         std::string text;
                         const WriteReply reply = io_channel.save_text(&text);
                         if (reply.status != 200) return write_answer(in_request.version(), reply);
                         Response response = json_response(in_request.version(), 200, text);
                         // Makes a browser store the answer as a file: for a channel named synth,
                         // synth.json.
                         response.set(http::field::content_disposition,
                                      attachment_disposition(io_channel.name() + ".json"));
                         return response;
                     })});
    table.push_back({verb::post, "api/channels/{channel}/values",
                     on_write(false, [](const Request& in_request, const RouteParams&, ServedChannel& io_channel,
                                        const rapidjson::Document& in_body) -> Answer {
                         const auto values = in_body.FindMember("values");
                         const auto clamp = in_body.FindMember("clamp");
                         if (values == in_body.MemberEnd()) {
                             return error_response(in_request.version(), 400,
                                                   "the body needs \"values\", e.g. {\"values\": {\"gain\": 0.5}}");
                         }
                         // Only a JSON true turns clamping on. A missing "clamp", a 1 or the text
                         // "true" counts as false and is not reported.
                         const bool clamped = clamp != in_body.MemberEnd() && clamp->value.IsBool() && clamp->value.GetBool();
                         return write_answer(in_request.version(), io_channel.set_values(values->value, clamped));
                     })});
    table.push_back({verb::post, "api/channels/{channel}/reset",
                     on_write(false, [](const Request& in_request, const RouteParams&, ServedChannel& io_channel,
                                        const rapidjson::Document& in_body) -> Answer {
                         std::vector<std::string> names;
                         // A body without "names" and one with an empty array both leave the list
                         // empty, which reset takes as every control. An element that is not a
                         // text refuses the request before anything is reset.
                         const auto listed = in_body.FindMember("names");
                         if (listed != in_body.MemberEnd()) {
                             if (!listed->value.IsArray())
                                 return error_response(in_request.version(), 400, "\"names\" must be an array of control names");
                             for (const auto& name : listed->value.GetArray()) {
                                 if (!name.IsString())
                                     return error_response(in_request.version(), 400,
                                                           "\"names\" must be an array of control names");
                                 names.emplace_back(name.GetString(), name.GetStringLength());
                             }
                         }
                         return write_answer(in_request.version(), io_channel.reset(names));
                     })});
    table.push_back({verb::post, "api/channels/{channel}/presets",
                     on_write(false, [](const Request& in_request, const RouteParams&, ServedChannel& io_channel,
                                        const rapidjson::Document& in_body) -> Answer {
                         // The name comes in the body when a preset is saved, while loading and
                         // deleting take it from the path.
                         const auto name = in_body.FindMember("name");
                         if (name == in_body.MemberEnd() || !name->value.IsString())
                             return error_response(in_request.version(), 400, "the body needs \"name\", the preset's name");
                         return write_answer(in_request.version(), io_channel.save_preset_named(std::string(
                                                                       name->value.GetString(), name->value.GetStringLength())));
                     })});
    table.push_back({verb::post, "api/channels/{channel}/presets/{preset}/load",
                     on_write(false, [](const Request& in_request, const RouteParams& in_params, ServedChannel& io_channel,
                                        const rapidjson::Document&) -> Answer {
                         // The body plays no part here, but on_write still asks for a JSON object,
                         // so a client sends {}.
                         return write_answer(in_request.version(), io_channel.load_preset_named(in_params["preset"]));
                     })});
    table.push_back({verb::post, "api/channels/{channel}/presets/{preset}/delete",
                     on_write(false, [](const Request& in_request, const RouteParams& in_params, ServedChannel& io_channel,
                                        const rapidjson::Document&) -> Answer {
                         // Unlike loading, this works while the publisher is gone.
                         return write_answer(in_request.version(), io_channel.delete_preset_named(in_params["preset"]));
                     })});
    // The body is the file itself: a save file, or what 'get --json' prints.
    table.push_back({verb::post, "api/channels/{channel}/load",
                     on_write(true, [](const Request& in_request, const RouteParams&, ServedChannel& io_channel,
                                       const rapidjson::Document&) -> Answer {
                         // The text is handed on as it came, since load_text reads it itself; the
                         // parse in on_write served only as a check of the syntax and of the outer
                         // type.
                         return write_answer(in_request.version(), io_channel.load_text(in_request.body(), "the uploaded file"));
                     })});
    // What no route above takes: a POST is checked as a write first, any other method is told
    // which one these paths take.
    table.push_back({verb::post, "api/channels/{channel}/**",
                     on_write(false, [](const Request& in_request, const RouteParams&, ServedChannel&,
                                        const rapidjson::Document&) -> Answer {
                         // Because on_write comes first, a POST to an unknown path without an
                         // Origin header gets 403, not this 404.
                         return error_response(in_request.version(), 404, "no such API path; see docs/http-api.md");
                     })});
    table.push_back({kAnyMethod, "api/channels/{channel}/**",
                     on_channel([](const Request& in_request, const RouteParams&, ServedChannel&) -> Answer {
                         // For example a GET on a channel's values path, or a DELETE on its
                         // presets.
                         return error_response(in_request.version(), 405, "this API path takes POST");
                     })});
    table.push_back({kAnyMethod, "api/**", [](const Request& in_request, const RouteParams&) -> Answer {
                         // Has to stand above the page's routes, or a GET of a misspelt API path
                         // would be answered as a missing file.
                         return error_response(in_request.version(), 404, "no such API path; see docs/http-api.md");
                     }});
    // The page's own files; "/TOKEN/" is its index.
    table.push_back({verb::get, "{file}", [](const Request& in_request, const RouteParams& in_params) -> Answer {
                         const std::string& file = in_params["file"];
                         // The {file} pattern is a single name, so a deeper path goes on to the **
                         // entry below.
                         const WebAsset* asset = find_web_asset(file.empty() ? "index.html" : file);
                         if (asset == nullptr) return error_response(in_request.version(), 404, "no such file");
                         // Built from pointer and size, so a zero byte inside an asset does not
                         // cut it short.
                         return make_response(in_request.version(), http::status::ok, asset->content_type,
                                              std::string(reinterpret_cast<const char*>(asset->data), asset->size));
                     }});
    table.push_back({verb::get, "**", [](const Request& in_request, const RouteParams&) -> Answer {
                         return error_response(in_request.version(), 404, "no such file");
                     }});
    table.push_back({kAnyMethod, "**", [](const Request& in_request, const RouteParams&) -> Answer {
                         return error_response(in_request.version(), 405, "only GET reads the page's files");
                     }});
    return table;
}

}  // namespace

// Checks the arguments, binds the port and only then prints the URL, so a URL that appears belongs
// to a server that is already listening. It then stays in the server's loop until an interrupt and
// returns success; every failure returns before the loop starts.
Outcome run_serve(const ServeOptions& in_options) {
    std::string host;
    tcp::endpoint endpoint;
    std::string problem;
    if (!parse_listen(in_options.listen, &host, &endpoint, &problem)) {
        return failure(ExitUsage, "--listen '" + in_options.listen + "': " + problem +
                                      "; give an address and a port, e.g. 127.0.0.1:8080");
    }
    for (const auto& name : in_options.channels) {
        const Outcome outcome = check_channel_argument(name);
        if (!outcome.ok()) return outcome;
    }
    // A named channel with nothing of it on this machine is most likely a typing mistake; its
    // panel still waits for it.
    for (const auto& name : in_options.channels) {
        uint32_t lowest = 0;
        uint32_t highest = 0;
        // Either sign is enough: segments can remain while the publisher is away, so a channel
        // that is only restarting gives no warning.
        if (!channel_capacity(name, &lowest, &highest) && !publisher_present(name)) {
            print_note("warning: no channel '" + name + "' is published now" + did_you_mean(name, live_channel_names()) +
                       "; its panel shows it once a publisher starts under that name");
        }
    }
    // Made anew for each run, so a URL from an earlier run stops working after a restart.
    const std::string token = make_token();
    if (token.empty()) return failure(ExitChannelFailed, "the system's random source cannot be read");
    // The hint of 1 tells Asio that a single thread will run this context, which the server's
    // unlocked state relies on too.
    net::io_context io_context{1};
    ServeServer server(io_context, in_options, token);
    // Must come before the URL is put together: with port 0 the system picks the port, and
    // server.port() can name it only after this.
    if (!server.listen(endpoint, host, &problem)) return failure(ExitUsage, problem);
    const net::ip::address address = endpoint.address();
    std::string shown = host;
    if (address.is_unspecified()) shown = address.is_v6() ? "[::1]" : "127.0.0.1";
    if (!address.is_loopback()) {
        print_note("warning: listening on " + host + ", beyond this machine: anyone who has the URL can change values");
    }
    print_note(std::string("serving ") +
               (in_options.channels.empty() ? "every channel with a publisher" : "the channels named") + " on port " +
               std::to_string(server.port()) + "; open the URL below (Ctrl-C to stop)");
    print_line("http://" + shown + ":" + std::to_string(server.port()) + "/" + token + "/");
    // Blocks here and ticks at the given interval until an interrupt is requested. The server and
    // its io_context are locals of this function, so they last exactly as long as the loop needs
    // them.
    server.run(std::chrono::milliseconds(in_options.interval_ms), sys::interrupt_requested);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
