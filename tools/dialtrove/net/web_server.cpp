// The listening base of the tool's web servers: see web_server.h.
#include "web_server.h"

#include <algorithm>
#include <cctype>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "random_bytes.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {
namespace web {

std::string lower(std::string in_text) {
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char may hold.
    std::transform(in_text.begin(), in_text.end(), in_text.begin(),
                   [](unsigned char in_c) { return static_cast<char>(std::tolower(in_c)); });
    return in_text;
}

bool same_secret(const std::string& in_a, const std::string& in_b) {
    if (in_a.size() != in_b.size()) return false;
    unsigned char difference = 0;
    // XOR leaves a bit set wherever two bytes differ and OR keeps it, so one difference anywhere
    // survives to the end. Only unequal lengths return early.
    for (size_t i = 0; i < in_a.size(); ++i) difference |= static_cast<unsigned char>(in_a[i] ^ in_b[i]);
    return difference == 0;
}

std::string make_token() {
    unsigned char bytes[16];
    // Callers must check for the empty token, since same_secret finds two empty texts equal.
    if (!random_bytes(bytes, sizeof bytes)) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0x3A gives "3a", and 16 bytes give 32 digits.
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

namespace {

int hex_digit(char in_c) {
    if (in_c >= '0' && in_c <= '9') return in_c - '0';
    if (in_c >= 'a' && in_c <= 'f') return in_c - 'a' + 10;
    if (in_c >= 'A' && in_c <= 'F') return in_c - 'A' + 10;
    return -1;
}

// One path segment with its %XX escapes undone; false for a broken escape or an escaped NUL.
bool decode_segment(const std::string& in_segment, std::string* out_text) {
    out_text->clear();
    for (size_t i = 0; i < in_segment.size(); ++i) {
        if (in_segment[i] != '%') {
            *out_text += in_segment[i];
            continue;
        }
        // Both digits must lie inside the segment: "%4" has size 2, so 0 + 2 >= 2 refuses it,
        // while "%41" has size 3 and passes.
        if (i + 2 >= in_segment.size()) return false;
        const int high = hex_digit(in_segment[i + 1]);
        const int low = hex_digit(in_segment[i + 2]);
        if (high < 0 || low < 0 || high * 16 + low == 0) return false;
        *out_text += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step then passes the '%'.
        i += 2;
    }
    return true;
}

}  // namespace

bool parse_target(const std::string& in_target, Target* out_target) {
    const size_t question = in_target.find('?');
    // Without a '?', question is npos and substr takes the whole target.
    out_target->path = in_target.substr(0, question);
    out_target->query = question == std::string::npos ? std::string() : in_target.substr(question + 1);
    out_target->segments.clear();
    const std::string& path = out_target->path;
    // Starts at 1 to pass the leading '/'. The condition is <= so that a trailing '/' yields a
    // last empty segment: in "/a/b/" (size 5) start goes 1, 3, 5, and the round at 5 adds "". "/"
    // alone gives one empty segment, an empty path none.
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        std::string segment;
        // Decoding comes after splitting, so an escaped slash (%2F) stays inside its segment
        // instead of making a new one. On failure the segments found so far remain in out_target.
        if (!decode_segment(path.substr(start, end - start), &segment)) return false;
        out_target->segments.push_back(segment);
        start = end + 1;
    }
    return true;
}

bool parse_listen(const std::string& in_listen, std::string* out_host, tcp::endpoint* out_endpoint,
                  std::string* out_problem) {
    auto refuse = [out_problem](const std::string& in_problem) {
        if (out_problem != nullptr) *out_problem = in_problem;
        return false;
    };
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    const size_t colon = in_listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return refuse("it is not HOST:PORT");
    std::string host = in_listen.substr(0, colon);
    const std::string port_text = in_listen.substr(colon + 1);
    // The length and digit checks come first, so std::stoul gets one to five digits and can
    // neither throw nor overflow; "70000" passes them and is refused by the comparison.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port_text) > 65535)
        return refuse("'" + port_text + "' is not a port from 0 to 65535");
    // The brackets are taken off only for make_address. The host handed back keeps them, because
    // listen() stores that form and host_allowed compares it with a Host header, where an IPv6
    // address is bracketed too.
    std::string address_text = host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') address_text = host.substr(1, host.size() - 2);
    if (lower(host) == "localhost") address_text = "127.0.0.1";
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(address_text, error);
    if (error) {
        return refuse("'" + host + "' is not an address; only addresses (127.0.0.1, [::1], 0.0.0.0) and localhost "
                      "are taken, since a host name is not looked up");
    }
    *out_host = host;
    *out_endpoint = tcp::endpoint(address, static_cast<unsigned short>(std::stoul(port_text)));
    return true;
}

std::string error_json(const std::string& in_message, int in_code) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("error");
    writer.String(in_message.c_str(), static_cast<rapidjson::SizeType>(in_message.size()));
    if (in_code != 0) {
        writer.Key("code");
        writer.Int(in_code);
    }
    writer.EndObject();
    return buffer.GetString();
}

void set_common_fields(http::response_header<>& io_header) {
    io_header.set(http::field::server, "dialtrove");
    io_header.set(http::field::cache_control, "no-store");
    io_header.set("X-Content-Type-Options", "nosniff");
    // A secret may be in a path: no other site may learn it from a Referer.
    io_header.set("Referrer-Policy", "no-referrer");
    io_header.set("Content-Security-Policy",
                  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
}

Response make_response(unsigned in_version, http::status in_status, const std::string& in_type, std::string in_body) {
    Response response{in_status, in_version};
    set_common_fields(response.base());
    response.set(http::field::content_type, in_type);
    response.body() = std::move(in_body);
    // Derives Content-Length from the body, so it must follow the assignment of the body.
    response.prepare_payload();
    return response;
}

Response json_response(unsigned in_version, int in_status, std::string in_body) {
    // Names and texts in it are a peer's bytes: whatever is not UTF-8 is shown escaped.
    return make_response(in_version, static_cast<http::status>(in_status), "application/json", utf8_json(in_body));
}

Response error_response(unsigned in_version, int in_status, const std::string& in_message, int in_code) {
    return json_response(in_version, in_status, error_json(in_message, in_code));
}

bool same_origin(const Request& in_request) {
    const std::string origin(in_request[http::field::origin]);
    const std::string host(in_request[http::field::host]);
    return lower(origin) == "http://" + lower(host);
}

bool json_body(const Request& in_request) {
    std::string type = lower(std::string(in_request[http::field::content_type]));
    // Parameters go first, then trailing and leading blanks: "Application/JSON ; charset=utf-8"
    // becomes "application/json " and then "application/json". A blank or missing type ends up
    // empty and gives false.
    type = type.substr(0, type.find(';'));
    const size_t end = type.find_last_not_of(" \t");
    type = end == std::string::npos ? std::string() : type.substr(0, end + 1);
    const size_t start = type.find_first_not_of(" \t");
    return start != std::string::npos && type.substr(start) == "application/json";
}

std::string attachment_disposition(const std::string& in_file_name) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string quoted;
    std::string encoded;
    for (const char c : in_file_name) {
        // Unsigned, so that the shift below gives a table index from 0 to 15 for bytes above 0x7F
        // as well. For the UTF-8 name "é.txt" (C3 A9 first), quoted becomes "__.txt" and encoded
        // "%C3%A9.txt".
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= 0x20 && byte < 0x7F;
        quoted += printable && c != '"' && c != '\\' && c != '%' ? c : '_';
        // RFC 5987's attr-char: letters, digits and !#$&+-.^_`|~ stand as they are.
        if (std::isalnum(byte) || std::string("!#$&+-.^_`|~").find(c) != std::string::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kDigits[byte >> 4];
            encoded += kDigits[byte & 15];
        }
    }
    return "attachment; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

const std::string& RouteParams::operator[](const std::string& in_name) const {
    // Static, because the function returns a reference that must outlive the call. When a pattern
    // repeats a name, the first capture is the one found.
    static const std::string kNone;
    for (const auto& value : m_values)
        if (value.first == in_name) return value.second;
    return kNone;
}

namespace {

// The pattern's segments against the request's; the captures go to *out_params.
bool match_pattern(const std::string& in_pattern, const std::vector<std::string>& in_segments, RouteParams* out_params) {
    std::vector<std::string> pattern;
    // Splits as parse_target does, except that a pattern has no leading '/', so "api/channels"
    // lines up with the segments of "/api/channels".
    for (size_t start = 0; start <= in_pattern.size();) {
        const size_t end = std::min(in_pattern.find('/', start), in_pattern.size());
        pattern.push_back(in_pattern.substr(start, end - start));
        start = end + 1;
    }
    // Captures gather here and move out only on a full match, so a route that fails halfway leaves
    // nothing in *out_params for the next one tried.
    RouteParams params;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const std::string& part = pattern[i];
        if (part == "**" && i + 1 == pattern.size()) {
            *out_params = std::move(params);
            return true;
        }
        if (i >= in_segments.size()) return false;
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            params.add(part.substr(1, part.size() - 2), in_segments[i]);
        } else if (part != in_segments[i]) {
            return false;
        }
    }
    // Refuses a request with segments left over: "/api/channels/" has a third, empty segment and
    // does not match "api/channels".
    if (pattern.size() != in_segments.size()) return false;
    *out_params = std::move(params);
    return true;
}

}  // namespace

const Route* match_route(const std::vector<Route>& in_routes, http::verb in_method,
                         const std::vector<std::string>& in_segments, RouteParams* out_params) {
    for (const Route& route : in_routes) {
        if (route.method != kAnyMethod && route.method != in_method) continue;
        // The result points into in_routes, so it holds only while that vector is neither changed
        // nor destroyed.
        if (match_pattern(route.pattern, in_segments, out_params)) return &route;
    }
    return nullptr;
}

// The serializer keeps a reference to m_header, which is therefore declared before it. The fields
// can still be filled in here because nothing is serialized until start().
EventStream::EventStream(beast::tcp_stream in_stream, unsigned in_version, size_t in_queue_limit)
    : m_stream(std::move(in_stream)), m_header{http::status::ok, in_version}, m_serializer(m_header),
      m_queue_limit(in_queue_limit) {
    set_common_fields(m_header.base());
    m_header.set(http::field::content_type, "text/event-stream");
    // The stream's length is unknown in advance, so the body is chunked, and write_next must wrap
    // each event with make_chunk to match.
    m_header.chunked(true);
    // The stream arrives with the idle deadline set by HttpSession::read, which would otherwise
    // cut off a long-lived stream.
    m_stream.expires_never();
}

void EventStream::start(std::vector<std::string> in_first_events) {
    for (auto& event : in_first_events) m_queue.push_back(std::move(event));
    // Only one write may be under way on the stream. Marking the header as a write makes push()
    // just queue events until its handler starts the first one. The first events are queued
    // without regard to the limit.
    m_writing = true;
    // Each pending operation holds a shared pointer to the stream, so the object outlives its
    // removal from EventStreams until the last handler has run. Hence start() needs an object
    // already owned by a shared_ptr.
    http::async_write_header(m_stream, m_serializer, [self = shared_from_this()](beast::error_code in_error, size_t) {
        self->m_writing = false;
        if (in_error) return self->close();
        self->write_next();
    });
    watch_for_close();
}

void EventStream::push(const std::string& in_event) {
    if (m_closed) return;
    // A full queue ends the whole stream rather than losing single events unnoticed. The event
    // being written sits in m_current and does not count.
    if (m_queue.size() >= m_queue_limit) return close();
    m_queue.push_back(in_event);
    if (!m_writing) write_next();
}

// May be called repeatedly, also from the handlers of the operations it aborts. m_current is left
// alone, since a write under way may still refer to it.
void EventStream::close() {
    if (m_closed) return;
    m_closed = true;
    m_queue.clear();
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
}

void EventStream::write_next() {
    if (m_closed || m_queue.empty()) return;
    m_writing = true;
    // make_chunk only refers to the text, so the event moves to a member that stays unchanged
    // until the write completes; m_writing keeps a second event from overwriting it meanwhile.
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    net::async_write(m_stream, http::make_chunk(net::buffer(m_current)),
                     [self = shared_from_this()](beast::error_code in_error, size_t) {
                         self->m_writing = false;
                         if (in_error) return self->close();
                         // Sends the next queued event, if there is one; otherwise writing rests
                         // until push() starts it again.
                         self->write_next();
                     });
}

// The page sends nothing more; a read ends when it goes away, so that its stream is freed at
// once rather than at the next failed write.
void EventStream::watch_for_close() {
    m_stream.async_read_some(net::buffer(m_scrap), [self = shared_from_this()](beast::error_code in_error, size_t) {
        if (in_error) return self->close();
        self->watch_for_close();
    });
}

void EventStreams::prune() {
    m_streams.remove_if([](const std::shared_ptr<EventStream>& in_stream) { return in_stream->closed(); });
}

// Does not apply the limit on streams itself: a caller asks full() first. That count includes
// closed streams until the next prune.
void EventStreams::open(beast::tcp_stream in_stream, unsigned in_version, std::vector<std::string> in_first_events) {
    prune();
    auto stream = std::make_shared<EventStream>(std::move(in_stream), in_version, m_limits.queued_events);
    m_streams.push_back(stream);
    stream->start(std::move(in_first_events));
}

void EventStreams::send(std::vector<std::string> in_events) {
    const auto now = std::chrono::steady_clock::now();
    // Pings have no timer of their own and go out only from here, so send() must be called
    // regularly, with an empty list when there is no news.
    if (now - m_last_ping >= m_limits.ping) {
        // A line that starts with ':' is a comment in the event stream format, so the page gets no
        // event from it.
        in_events.push_back(": ping\n\n");
        m_last_ping = now;
    }
    prune();
    for (const auto& event : in_events)
        for (auto& stream : m_streams) stream->push(event);
}

void EventStreams::close_all() {
    for (auto& stream : m_streams) stream->close();
    m_streams.clear();
}

namespace {

// One connection, running in a circle: read() waits for a request, on_read() checks it and asks
// the server for an answer, send() writes that and calls read() again. Nobody owns a session but
// the handler of its pending operation, so a path that starts no new operation ends it, and the
// destructor takes it off the shared list.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket in_socket, Server& io_server, std::shared_ptr<Server::Sessions> in_sessions);
    // Also after the server is gone: sessions still waiting when it stops end with the I/O context.
    ~HttpSession();
    void start() { read(); }

    // Waiting for its next request (or for the rest of one that has begun): what may be dropped
    // to make room.
    bool waiting() const { return m_waiting && !m_dropped; }
    bool dropped() const { return m_dropped; }
    bool proven() const { return m_trusted; }
    std::chrono::steady_clock::time_point waiting_since() const { return m_waiting_since; }
    // Closes the connection; the pending read ends, and with it the session.
    void drop();

private:
    void read();
    void on_read(beast::error_code in_error);
    void send(Response in_response);

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    // A parser serves one message only, so read() builds a new one in place for each request.
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::shared_ptr<Response> m_response;
    Server& m_server;
    std::shared_ptr<Server::Sessions> m_sessions;
    // The session's own entry in the list, for removal without a search; list iterators stay valid
    // while other sessions come and go.
    std::list<HttpSession*>::iterator m_place;
    bool m_waiting = false;
    bool m_trusted = false;
    bool m_dropped = false;
    std::chrono::steady_clock::time_point m_waiting_since = std::chrono::steady_clock::now();
};

}  // namespace

// Holds plain pointers that own nothing: each session enters itself in its constructor and leaves
// in its destructor.
struct Server::Sessions {
    std::list<HttpSession*> all;

    // A dropped session stays listed until its aborted read has completed. Leaving it out of the
    // count frees its place at once.
    size_t open() const {
        return static_cast<size_t>(
            std::count_if(all.begin(), all.end(), [](const HttpSession* in_session) { return !in_session->dropped(); }));
    }

    // Drops the waiting session that least deserves its place: one never proven before one
    // that was, and of those the one that has waited longest. False when every session is busy.
    bool drop_one() {
        HttpSession* chosen = nullptr;
        // With a proven session waiting since second 1 and unproven ones since 5 and 3, in that
        // order, the choice goes from the first to the second (unproven) and then to the third
        // (waiting longer).
        for (HttpSession* session : all) {
            if (!session->waiting()) continue;
            if (chosen == nullptr || (chosen->proven() && !session->proven()) ||
                (chosen->proven() == session->proven() && session->waiting_since() < chosen->waiting_since()))
                chosen = session;
        }
        if (chosen == nullptr) return false;
        chosen->drop();
        return true;
    }
};

namespace {

HttpSession::HttpSession(tcp::socket in_socket, Server& io_server, std::shared_ptr<Server::Sessions> in_sessions)
    : m_stream(std::move(in_socket)), m_server(io_server), m_sessions(std::move(in_sessions)) {
    m_place = m_sessions->all.insert(m_sessions->all.end(), this);
}

HttpSession::~HttpSession() { m_sessions->all.erase(m_place); }

void HttpSession::drop() {
    if (m_dropped) return;
    // Set before closing, so that on_read sees it and returns without an answer. The session is
    // not destroyed here, as the pending read's handler still holds it, so drop_one can call this
    // on an entry of its list.
    m_dropped = true;
    m_stream.close();
}

void HttpSession::read() {
    const Limits& limits = m_server.limits();
    m_parser.emplace();
    m_parser->body_limit(limits.body);
    m_parser->header_limit(static_cast<uint32_t>(limits.header));
    // One deadline covers the whole request, however slowly its parts arrive. m_buffer is
    // deliberately not cleared: it may already hold the start of the next request.
    m_stream.expires_after(limits.idle);
    m_waiting = true;
    m_waiting_since = std::chrono::steady_clock::now();
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code in_error, size_t) { self->on_read(in_error); });
}

void HttpSession::on_read(beast::error_code in_error) {
    // From here until the next read() the session counts as busy, and drop_one passes over it.
    m_waiting = false;
    if (m_dropped) return;
    // The request is incomplete, so its version is not taken and 11 (HTTP/1.1) stands in. The
    // connection must close after the answer, because the unread rest of the body would be parsed
    // as a new request.
    if (in_error == http::error::body_limit) {
        Response response =
            error_response(11, 413, "the body is larger than " + std::to_string(m_server.limits().body) + " bytes");
        response.keep_alive(false);
        return send(std::move(response));
    }
    if (in_error == http::error::header_limit) {
        Response response = error_response(11, 431, "the request header is too large");
        response.keep_alive(false);
        return send(std::move(response));
    }
    // The ordinary ends of a connection: the client left, the deadline passed or the read was
    // aborted. Nobody awaits an answer, and returning without a new operation frees the session.
    if (in_error == http::error::end_of_stream || in_error == beast::error::timeout || in_error == net::error::eof ||
        in_error == net::error::connection_reset || in_error == net::error::operation_aborted) {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
    }
    if (in_error) {
        Response response = error_response(11, 400, "the request is not valid HTTP: " + in_error.message());
        response.keep_alive(false);
        return send(std::move(response));
    }
    Request request = m_parser->release();
    // One Host header names one server; with two, which one counts is anybody's guess (HTTP
    // requires 400), and a check of the first says nothing of the second.
    if (request.count(http::field::host) > 1) {
        Response response = error_response(request.version(), 400, "the request has more than one Host header");
        response.keep_alive(false);
        return send(std::move(response));
    }
    // Trust belongs to the connection: one trusted request marks it for good, and later ones are
    // not asked about again.
    if (!m_trusted && m_server.trusted(request)) m_trusted = true;
    beast::error_code local_error;
    const tcp::endpoint local = m_stream.socket().local_endpoint(local_error);
    Answer answer = m_server.handle(request, local);
    // The stream is moved away and no new operation starts, so this session ends and no longer
    // counts toward Limits::sessions. An answer without take_over must hold a response, since it
    // is dereferenced below.
    if (answer.take_over) return answer.take_over(std::move(m_stream), std::move(request));
    // A handler may close the connection itself; otherwise it stays open as the client asks.
    if (answer.response->keep_alive()) answer.response->keep_alive(request.keep_alive());
    send(std::move(*answer.response));
}

void HttpSession::send(Response in_response) {
    // async_write only refers to the message, so a member keeps it alive until the handler runs.
    m_response = std::make_shared<Response>(std::move(in_response));
    http::async_write(m_stream, *m_response, [self = shared_from_this()](beast::error_code in_error, size_t) {
        if (in_error || self->m_dropped) return;
        // True when the response does not keep the connection alive. Only the sending side is shut
        // down, which tells the client that the answer is complete.
        if (self->m_response->need_eof()) {
            beast::error_code ignored;
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        self->read();
    });
}

}  // namespace

Server::Server(net::io_context& io_context, const Limits& in_limits)
    : m_io(io_context), m_limits(in_limits), m_acceptor(io_context), m_timer(io_context), m_streams(in_limits),
      m_sessions(std::make_shared<Sessions>()), m_accept_pause(io_context) {}

bool Server::listen(const tcp::endpoint& in_endpoint, const std::string& in_host, std::string* out_problem) {
    beast::error_code error;
    m_acceptor.open(in_endpoint.protocol(), error);
    // Each step runs only if the ones before it succeeded, so the first error is the one reported.
    // The option must be set before bind to have an effect on it.
    if (!error) m_acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error) m_acceptor.bind(in_endpoint, error);
    if (!error) m_acceptor.listen(net::socket_base::max_listen_connections, error);
    if (error) {
        if (out_problem != nullptr) {
            *out_problem = "cannot listen on " + in_host + ":" + std::to_string(in_endpoint.port()) + ": " +
                           error.message() + "; choose another --listen address or port";
        }
        return false;
    }
    // Read back from the socket because port 0 lets the system choose one, and host_allowed needs
    // the real number.
    m_port = m_acceptor.local_endpoint().port();
    m_listen_host = lower(in_host);
    return true;
}

// Needs a successful listen() first. It blocks the calling thread, on which handlers and tick()
// then run. If a stop is already requested, schedule() stops the context and m_io.run() returns at
// once.
void Server::run(std::chrono::milliseconds in_period, std::function<bool()> in_stop_requested) {
    m_period = in_period;
    m_stop_requested = std::move(in_stop_requested);
    accept();
    schedule();
    m_io.run();
}

void Server::accept() {
    m_acceptor.async_accept([this](beast::error_code in_error, tcp::socket in_socket) {
        // stop() closes the acceptor, which completes the pending accept; returning here keeps it
        // from being started again.
        if (!m_acceptor.is_open()) return;
        if (in_error == net::error::no_descriptors || in_error == net::error::no_buffer_space ||
            in_error == net::error::no_memory) {
            // Out of descriptors: a waiting session gives its own back, and accepting resumes
            // shortly rather than failing at once again.
            m_sessions->drop_one();
            m_accept_pause.expires_after(std::chrono::milliseconds(20));
            m_accept_pause.async_wait([this](beast::error_code in_wait_error) {
                if (!in_wait_error) accept();
            });
            return;
        }
        if (!in_error) {
            // A connection beyond the limit takes the place of a waiting one; when every session
            // is busy with a request, it is closed at once.
            if (m_sessions->open() < m_limits.sessions || m_sessions->drop_one())
                std::make_shared<HttpSession>(std::move(in_socket), *this, m_sessions)->start();
        }
        // Other accept errors are passed over and accepting goes on. A socket that found no place
        // closes when in_socket is destroyed at the end of this handler.
        accept();
    });
}

void Server::schedule() {
    if (m_stop_requested && m_stop_requested()) return stop();
    tick();
    // Set after tick() has returned, so a slow tick delays the next one instead of letting calls
    // pile up.
    m_timer.expires_after(m_period);
    m_timer.async_wait([this](beast::error_code in_error) {
        if (!in_error) schedule();
    });
}

void Server::stop() {
    beast::error_code ignored;
    m_acceptor.close(ignored);
    // The cancelled wait completes with an error, so its handler does not call accept() on the
    // closed acceptor.
    m_accept_pause.cancel();
    m_streams.close_all();
    m_io.stop();
}

bool Server::host_allowed(const std::string& in_host, const tcp::endpoint& in_local) const {
    const std::string host = lower(in_host);
    const std::string port = ":" + std::to_string(m_port);
    if (host == "localhost" + port || host == m_listen_host + port) return true;
    const net::ip::address local = in_local.address();
    const std::string address = local.is_v6() ? "[" + local.to_string() + "]" : local.to_string();
    return host == lower(address) + port;
}

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
