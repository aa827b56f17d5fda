// The generic part of the tool's local web servers (serve, and any other front end that speaks
// HTTP on one port): a Boost.Beast/Asio listener on one thread, one session per connection with
// limits on the body, the header, the idle time and the number of connections, the checks of
// Host, Origin and content type, JSON error responses, server-sent event streams, and a table of
// routes (method, path pattern, handler). A front end derives from Server, gives its routes and
// its periodic work, and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace dialtrove {
namespace tool {
namespace web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Limits {
    size_t body = 1 << 20;                     // a save file of a large channel fits
    size_t header = 16 * 1024;
    size_t sessions = 256;                     // connections at once
    std::chrono::steady_clock::duration idle = std::chrono::seconds(30);
    size_t streams = 64;                       // open event streams at once
    size_t queued_events = 1024;               // a stream that falls this far behind is closed
    std::chrono::steady_clock::duration ping = std::chrono::seconds(10);
};

// ASCII letters lowered; header values and host names compare this way.
std::string lower(std::string in_text);
// Compares without stopping at the first difference, so that the time taken tells nothing
// about a secret.
bool same_secret(const std::string& in_a, const std::string& in_b);
// 32 hex digits from the system's random source; empty when it cannot be read.
std::string make_token();

// A request's path split at '/' into segments with their %XX escapes undone, and its query (the
// text after '?', which the segments leave out). False for a broken escape, and for an escaped
// NUL (%00): names travel on as C strings, where a NUL would cut them short ("a%00/../x").
struct Target {
    std::string path;                   // without the query
    std::vector<std::string> segments;  // "/a/b/" gives "a", "b", ""
    std::string query;
};
bool parse_target(const std::string& in_target, Target* out_target);

// "HOST:PORT", "[V6]:PORT"; HOST is an address or localhost (host names are not looked up). False
// when it is not such a text, with *out_problem (when not null) saying which part is wrong.
bool parse_listen(const std::string& in_listen, std::string* out_host, tcp::endpoint* out_endpoint,
                  std::string* out_problem = nullptr);

// {"error": MESSAGE[, "code": CODE]} (the code only when it is not 0).
std::string error_json(const std::string& in_message, int in_code);
// The fields every response carries: no caching, no sniffing, no Referer, a strict content policy.
void set_common_fields(http::response_header<>& io_header);
Response make_response(unsigned in_version, http::status in_status, const std::string& in_type, std::string in_body);
Response json_response(unsigned in_version, int in_status, std::string in_body);
Response error_response(unsigned in_version, int in_status, const std::string& in_message, int in_code = 0);

// True when the request comes from a page of the host it names (its Origin is http://HOST).
bool same_origin(const Request& in_request);
// True when the request's Content-Type is application/json, compared without regard to case and
// with any parameters (";charset=utf-8") aside.
bool json_body(const Request& in_request);
// The Content-Disposition of a download named in_file_name (RFC 6266): the name as a quoted
// string, where every byte that is not printable ASCII, and '"', '\' and '%', becomes '_', and
// the whole name again percent-encoded in UTF-8 (RFC 5987's filename*), which browsers prefer.
// Nothing in the name can end the header or the quoted string.
std::string attachment_disposition(const std::string& in_file_name);

// What a request gets: a response, or the connection itself handed on (an event stream, a
// WebSocket) to take_over, which then owns it.
struct Answer {
    std::optional<Response> response;
    std::function<void(beast::tcp_stream, Request)> take_over;

    Answer() = default;
    Answer(Response in_response) : response(std::move(in_response)) {}
};

// The captured segments of a matched route, by the names in its pattern.
class RouteParams {
public:
    void add(std::string in_name, std::string in_value) { m_values.emplace_back(std::move(in_name), std::move(in_value)); }
    // The segment captured under in_name; empty when the pattern has no such name.
    const std::string& operator[](const std::string& in_name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_values;
};

// One route: a method (kAnyMethod for every method), a pattern of segments ("api/channels",
// "api/channels/{channel}/values": a literal segment must be equal, "{name}" takes any one
// segment, a last "**" takes every segment that is left, none too), and its handler. A table is
// tried in order; the first route whose method and pattern match answers.
constexpr http::verb kAnyMethod = http::verb::unknown;
using Handler = std::function<Answer(const Request&, const RouteParams&)>;
struct Route {
    http::verb method;
    std::string pattern;
    Handler handler;
};
// The first route of in_routes that matches, its captures in *out_params; null when none does.
const Route* match_route(const std::vector<Route>& in_routes, http::verb in_method,
                         const std::vector<std::string>& in_segments, RouteParams* out_params);

// A server-sent event stream: the header, then one chunk per event, for as long as the page
// listens.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    EventStream(beast::tcp_stream in_stream, unsigned in_version, size_t in_queue_limit);
    void start(std::vector<std::string> in_first_events);
    void push(const std::string& in_event);
    void close();
    bool closed() const { return m_closed; }

private:
    void write_next();
    void watch_for_close();

    beast::tcp_stream m_stream;
    http::response<http::empty_body> m_header;
    http::response_serializer<http::empty_body> m_serializer;
    std::deque<std::string> m_queue;
    size_t m_queue_limit;
    std::string m_current;
    char m_scrap[256];
    bool m_writing = false;
    bool m_closed = false;
};

// The open event streams of a server, with a ping now and then so that a page sees a dead
// server and proxies keep the stream.
class EventStreams {
public:
    explicit EventStreams(const Limits& in_limits) : m_limits(in_limits) {}
    bool full() const { return m_streams.size() >= m_limits.streams; }
    void open(beast::tcp_stream in_stream, unsigned in_version, std::vector<std::string> in_first_events);
    // Sends each event to every open stream, with a ping after them when one is due.
    void send(std::vector<std::string> in_events);
    void close_all();

private:
    void prune();

    Limits m_limits;
    std::list<std::shared_ptr<EventStream>> m_streams;
    std::chrono::steady_clock::time_point m_last_ping = std::chrono::steady_clock::now();
};

// The listening base: accepts connections, reads requests in one session per connection and gives
// each to handle(); calls tick() every period until it is asked to stop (an interrupt: Ctrl-C).
//
// At most Limits::sessions connections are open at once, but a connection that finds them all
// taken is still accepted: the session that has waited longest for its next request makes room,
// one that never sent a request the server trusts (see trusted()) before one that did. So idle
// connections from any local process, renewed as fast as they are dropped, never keep out a
// client that sends its request; only sessions busy with a request are never dropped. When the
// process runs out of descriptors, a waiting session is dropped too, and accepting resumes
// shortly, rather than spinning on the error.
class Server {
public:
    Server(net::io_context& io_context, const Limits& in_limits);
    virtual ~Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens; false when it cannot, with *out_problem (when not null) saying why and
    // suggesting another --listen.
    bool listen(const tcp::endpoint& in_endpoint, const std::string& in_host, std::string* out_problem);
    unsigned short port() const { return m_port; }
    const Limits& limits() const { return m_limits; }
    // Runs until in_stop_requested, asked every period, says so (the front ends pass the tool's
    // interrupt flag: Ctrl-C).
    void run(std::chrono::milliseconds in_period, std::function<bool()> in_stop_requested);

    // The answer to one request that has passed the session's limits; in_local is the address
    // the request came in on.
    virtual Answer handle(const Request& in_request, const tcp::endpoint& in_local) = 0;
    // Whether a request proves that its client may use this server (serve: it carries the
    // token). A session that sent one keeps its place longer when connections run out.
    virtual bool trusted(const Request&) const { return false; }

protected:
    // Called every period while the server runs.
    virtual void tick() {}
    // True when the Host header names this server: localhost, the --listen host or the address
    // the request came in on, each with this server's port.
    bool host_allowed(const std::string& in_host, const tcp::endpoint& in_local) const;
    EventStreams& streams() { return m_streams; }

public:
    // The open sessions; shared with them, since they may outlive the server when it stops.
    struct Sessions;

private:
    void accept();
    void schedule();
    void stop();

    net::io_context& m_io;
    Limits m_limits;
    tcp::acceptor m_acceptor;
    net::steady_timer m_timer;
    std::chrono::milliseconds m_period{20};
    std::function<bool()> m_stop_requested;
    std::string m_listen_host;
    unsigned short m_port = 0;
    EventStreams m_streams;
    std::shared_ptr<Sessions> m_sessions;
    net::steady_timer m_accept_pause;
};

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
