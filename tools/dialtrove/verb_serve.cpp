// serve: an HTTP server on one thread (Boost.Beast over Boost.Asio) that follows the served
// channels with a timer and pushes what changed to every open event stream. Every request must
// carry the per-run token as the first part of its path, name this server in its Host header,
// and, when it changes something, come from this server's own page (Origin) with a JSON body.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "channel_list.h"
#include "serve.h"
#include "serve_channels.h"
#include "serve_system.h"
#include "system.h"
#include "value_json.h"
#include "verbs.h"

namespace dialtrove {
namespace tool {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr size_t kBodyLimit = 1 << 20;         // a save file of a large channel fits
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kMaxStreams = 64;             // open event streams at once
// Counts the events still waiting; the one being written has already left the queue and is not
// included.
constexpr size_t kMaxQueuedEvents = 1024;      // a stream that falls this far behind is closed
// Counts HttpSession objects. A connection that becomes an event stream gives up its session and
// from then on falls under kMaxStreams instead.
constexpr size_t kMaxSessions = 256;           // connections at once
// Set again by read() for each request and left running while the answer is written, so it covers
// a slow request, a slow reader and a kept-alive connection waiting for its next request. Event
// streams switch it off.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kPingPeriod = std::chrono::seconds(10);
// This and kPingPeriod are checked from poll(), so the real spacing is rounded up to the next
// timer round: with an interval of 200 ms, a scan comes after about 600 ms.
constexpr auto kScanPeriod = std::chrono::milliseconds(500);  // looking for channels that came or went

// Used for host names, origins and media types, which compare without regard to case. The lambda
// takes an unsigned char because std::tolower is undefined for negative values, which a plain char
// above 127 may have.
std::string lower(std::string in_text) {
    std::transform(in_text.begin(), in_text.end(), in_text.begin(),
                   [](unsigned char in_c) { return static_cast<char>(std::tolower(in_c)); });
    return in_text;
}

// Compares without stopping at the first difference, so that the time taken tells nothing
// about the token.
bool same_secret(const std::string& in_a, const std::string& in_b) {
    // The length is not hidden, and need not be: every token from make_token() has 32 characters.
    if (in_a.size() != in_b.size()) return false;
    unsigned char difference = 0;
    // Each differing pair of characters leaves some bit set, and OR keeps it, so the result is
    // zero only when all pairs are equal.
    for (size_t i = 0; i < in_a.size(); ++i) difference |= static_cast<unsigned char>(in_a[i] ^ in_b[i]);
    return difference == 0;
}

int hex_digit(char in_c) {
    if (in_c >= '0' && in_c <= '9') return in_c - '0';
    if (in_c >= 'a' && in_c <= 'f') return in_c - 'a' + 10;
    if (in_c >= 'A' && in_c <= 'F') return in_c - 'A' + 10;
    return -1;
}

// One path segment with its %XX escapes undone; false for a broken escape.
bool decode_segment(const std::string& in_segment, std::string* out_text) {
    out_text->clear();
    for (size_t i = 0; i < in_segment.size(); ++i) {
        if (in_segment[i] != '%') {
            *out_text += in_segment[i];
            continue;
        }
        // An escape needs two more characters: in "%41" the index i + 2 is 2 and the size 3, which
        // passes; in "%4" the size is 2, which fails.
        if (i + 2 >= in_segment.size()) return false;
        // For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, a slash. The caller has
        // split the path already, so such a slash stays inside the segment and a channel name may
        // contain one.
        const int high = hex_digit(in_segment[i + 1]);
        const int low = hex_digit(in_segment[i + 2]);
        if (high < 0 || low < 0) return false;
        *out_text += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment steps over the percent sign.
        i += 2;
    }
    return true;
}

// 16 random bytes written as 32 lowercase hex digits, so the token needs no escaping in a URL. An
// empty string means that the random source failed; the caller must then not start serving, since
// an empty token would match an empty first path segment.
std::string make_token() {
    unsigned char bytes[16];
    if (!sys::random_bytes(bytes, sizeof bytes)) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        // The high half of the byte goes first: 0x3f becomes "3f".
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

// Builds {"error": message}, with "code" added when in_code is not 0. Going through the JSON
// writer matters because messages quote text from the request, such as a channel name or an
// origin, that may contain quotes.
std::string error_json(const std::string& in_message, int in_code) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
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

// Applied to plain responses and to the header of an event stream alike, so a field added here
// reaches both.
void set_common_fields(http::response_header<>& io_header) {
    io_header.set(http::field::server, "dialtrove");
    io_header.set(http::field::cache_control, "no-store");
    // Makes the browser keep to the declared content type instead of guessing one from the body.
    io_header.set("X-Content-Type-Options", "nosniff");
    // The token is in every path: no other site may learn it from a Referer.
    io_header.set("Referrer-Policy", "no-referrer");
    // The page may load scripts and open connections only to its own origin; inline styles and
    // data: images are the exceptions, and no page may show this one in a frame.
    io_header.set("Content-Security-Policy",
                  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'");
}

Response make_response(unsigned in_version, http::status in_status, const std::string& in_type, std::string in_body) {
    Response response{in_status, in_version};
    set_common_fields(response.base());
    response.set(http::field::content_type, in_type);
    response.body() = std::move(in_body);
    // Must follow the body: it derives Content-Length from it. Without a length, the client could
    // find the end of the body only by the connection closing, and it could not be kept alive.
    response.prepare_payload();
    return response;
}

Response json_response(unsigned in_version, int in_status, std::string in_body) {
    return make_response(in_version, static_cast<http::status>(in_status), "application/json", std::move(in_body));
}

// in_code is one of the tool's exit codes, passed on so that the page can tell failures with the
// same HTTP status apart; 0 leaves it out.
Response error_response(unsigned in_version, int in_status, const std::string& in_message, int in_code = 0) {
    return json_response(in_version, in_status, error_json(in_message, in_code));
}

// An event stream: the header, then one chunk per event, for as long as the page listens.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    // Takes over the connection of a finished HttpSession. The serializer refers to m_header,
    // which is why m_header is declared before it. The header is filled in here, before start()
    // first lets the serializer read it.
    EventStream(beast::tcp_stream in_stream, unsigned in_version)
        : m_stream(std::move(in_stream)), m_header{http::status::ok, in_version}, m_serializer(m_header) {
        set_common_fields(m_header.base());
        m_header.set(http::field::content_type, "text/event-stream");
        m_header.chunked(true);
        // The session's idle timeout came along with the stream and would otherwise cut off a page
        // that simply listens.
        m_stream.expires_never();
    }

    // Call once, on an object already held by a shared_ptr, since the handlers keep the stream
    // alive through shared_from_this(). The first events wait in the queue until the header has
    // gone out.
    void start(std::vector<std::string> in_first_events) {
        for (auto& event : in_first_events) m_queue.push_back(std::move(event));
        // Set before the header write begins, so that a push() in the meantime only queues; an
        // event chunk must not get in ahead of the header.
        m_writing = true;
        http::async_write_header(m_stream, m_serializer, [self = shared_from_this()](beast::error_code in_error, size_t) {
            self->m_writing = false;
            if (in_error) return self->close();
            self->write_next();
        });
        watch_for_close();
    }

    // Called by the server for each event of a poll round. Closing here leaves the stream in the
    // server's list, which is being iterated at that moment; the next sweep removes it.
    void push(const std::string& in_event) {
        if (m_closed) return;
        if (m_queue.size() >= kMaxQueuedEvents) return close();
        m_queue.push_back(in_event);
        if (!m_writing) write_next();
    }

    // May be called repeatedly: closing the socket makes the pending read and write end with an
    // error, and their handlers call close() again. m_current is left alone because a write in
    // progress may still refer to it.
    void close() {
        if (m_closed) return;
        m_closed = true;
        m_queue.clear();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }

    bool closed() const { return m_closed; }

private:
    // Sends the oldest event as one chunk and calls itself from the handler until the queue is
    // empty. m_writing keeps it to one write at a time, as Asio requires: two overlapping
    // async_write calls on a socket could mix their bytes.
    void write_next() {
        if (m_closed || m_queue.empty()) return;
        m_writing = true;
        // The write refers to the text without copying it, so it has to sit in a member until the
        // handler runs.
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        net::async_write(m_stream, http::make_chunk(net::buffer(m_current)),
                         [self = shared_from_this()](beast::error_code in_error, size_t) {
                             self->m_writing = false;
                             if (in_error) return self->close();
                             self->write_next();
                         });
    }

    // The page sends nothing more; a read ends when it goes away, so that its stream is freed
    // at once rather than at the next failed write.
    void watch_for_close() {
        // One read may be pending alongside one write. Whatever arrives is dropped; the buffer is
        // a member because it must outlive this call.
        m_stream.async_read_some(net::buffer(m_scrap), [self = shared_from_this()](beast::error_code in_error, size_t) {
            if (in_error) return self->close();
            self->watch_for_close();
        });
    }

    beast::tcp_stream m_stream;
    http::response<http::empty_body> m_header;
    http::response_serializer<http::empty_body> m_serializer;
    std::deque<std::string> m_queue;
    std::string m_current;
    char m_scrap[256];
    // True from the start of a write, the header's included, until its handler runs.
    bool m_writing = false;
    bool m_closed = false;
};

class Server;

// One plain HTTP connection, handling a request at a time: read(), on_read(), send(), then read()
// again. Nothing but the pending handler owns the session, so it ends as soon as a step returns
// without starting another operation.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket in_socket, Server& io_server, std::shared_ptr<size_t> in_count)
        : m_stream(std::move(in_socket)), m_server(io_server), m_count(std::move(in_count)) {
        ++*m_count;
    }
    // Also after the server is gone: sessions still waiting when it stops end with the I/O context.
    ~HttpSession() { --*m_count; }
    void start() { read(); }

private:
    void read();
    void on_read(beast::error_code in_error);
    // Starts the write and returns; the handler then either reads the next request or ends the
    // connection.
    void send(Response in_response);

    beast::tcp_stream m_stream;
    // Kept across requests, because a read may already have taken in the beginning of the next
    // request.
    beast::flat_buffer m_buffer;
    // A parser serves for a single message, so read() builds a new one in place for every request.
    std::optional<http::request_parser<http::string_body>> m_parser;
    // Holds the response for as long as the asynchronous write refers to it.
    std::shared_ptr<Response> m_response;
    Server& m_server;
    std::shared_ptr<size_t> m_count;  // the server's count of open sessions
};

// What a request gets: a response, or an event stream.
struct Answer {
    // Either this is set or stream is true. HttpSession::on_read() uses the response without
    // checking, so every path through handle(), api() and write_request() must provide one of the
    // two.
    std::optional<Response> response;
    bool stream = false;
};

// Owns the listening socket, the served channels and the list of open streams. Its handlers all
// run inside run(), on the one thread that calls it, so this state needs no locks; in exchange, a
// slow call in any handler holds up all pages. The handlers hold a bare pointer to the server,
// which must therefore outlive run().
class Server {
public:
    Server(net::io_context& io_context, const ServeOptions& in_options, std::string in_token)
        : m_io(io_context), m_acceptor(io_context), m_timer(io_context), m_options(in_options),
          m_token(std::move(in_token)) {
        for (const auto& name : in_options.channels)
            m_channels.push_back(std::make_unique<ServedChannel>(name, in_options.capacity));
    }

    // Each step runs only if those before it succeeded, so the error reported is that of the first
    // failure. Must succeed before run() and port() are used.
    Outcome listen(const tcp::endpoint& in_endpoint, const std::string& in_host) {
        beast::error_code error;
        m_acceptor.open(in_endpoint.protocol(), error);
        // On Linux this lets a restarted server take its port again while connections of the
        // previous run are still in their closing wait.
        if (!error) m_acceptor.set_option(net::socket_base::reuse_address(true), error);
        if (!error) m_acceptor.bind(in_endpoint, error);
        if (!error) m_acceptor.listen(net::socket_base::max_listen_connections, error);
        if (error) {
            return failure(ExitUsage, "cannot listen on " + in_host + ":" + std::to_string(in_endpoint.port()) + ": " +
                                          error.message() + "; choose another --listen address or port");
        }
        // Asked from the socket because port 0 lets the system choose: the real number is needed
        // for the printed URL and for checking Host.
        m_port = m_acceptor.local_endpoint().port();
        // Lowercase, as host_allowed() compares it with a lowered Host header. An IPv6 address
        // keeps its brackets here, the way a URL writes it.
        m_listen_host = lower(in_host);
        return success();
    }

    unsigned short port() const { return m_port; }

    // Starts the two chains that renew themselves, accept() and poll(), and blocks until stop()
    // ends the I/O context.
    void run() {
        accept();
        poll();
        m_io.run();
    }

    Answer handle(const Request& in_request, const tcp::endpoint& in_local);
    void start_stream(beast::tcp_stream in_stream, unsigned in_version);

private:
    void accept() {
        m_acceptor.async_accept([this](beast::error_code in_error, tcp::socket in_socket) {
            // stop() has closed the acceptor: return without asking for another connection, which
            // ends the chain.
            if (!m_acceptor.is_open()) return;
            if (!in_error) {
                // Over the limit, the socket is simply destroyed on return, which closes the
                // connection without an answer.
                if (*m_sessions < kMaxSessions) std::make_shared<HttpSession>(std::move(in_socket), *this, m_sessions)->start();
            }
            accept();
        });
    }

    // One timer round: collects the events of all channels first and then pushes them to all
    // streams, so every page gets the same events in the same order. Ctrl-C is noticed here too,
    // at the latest after one interval.
    void poll() {
        if (sys::interrupt_requested()) return stop();
        std::vector<std::string> events;
        const auto now = std::chrono::steady_clock::now();
        // Scanning comes before the channels are polled, so a new channel is polled in the same
        // round and the page hears of it in the list before its first event arrives.
        if (m_options.channels.empty() && now - m_last_scan >= kScanPeriod) {
            if (follow_channels()) events.push_back(sse_event("channels", channels_json()));
            m_last_scan = now;
        }
        for (auto& channel : m_channels) channel->poll(&events);
        if (now - m_last_ping >= kPingPeriod) {
            // A line starting with a colon is a comment in an event stream, and the page's script
            // does not see it. Writing it now and then makes a dead connection show up as a failed
            // write even when no value changes.
            events.push_back(": ping\n\n");
            m_last_ping = now;
        }
        m_streams.remove_if([](const std::shared_ptr<EventStream>& in_stream) { return in_stream->closed(); });
        for (const auto& event : events)
            for (auto& stream : m_streams) stream->push(event);
        // Armed after the work is done, so rounds cannot overlap; a round's real period is the
        // interval plus the time it took.
        m_timer.expires_after(std::chrono::milliseconds(m_options.interval_ms));
        m_timer.async_wait([this](beast::error_code in_error) {
            if (!in_error) poll();
        });
    }

    // Closes the acceptor first, so that no new connection is taken. Handlers still waiting are
    // not run after this; they are destroyed with the I/O context.
    void stop() {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        for (auto& stream : m_streams) stream->close();
        m_streams.clear();
        m_io.stop();
    }

    // Without channels on the command line: serves every channel with a publisher, as
    // 'dialtrove channels' finds them; a channel leaves once its publisher is gone. True when
    // the list changed.
    bool follow_channels() {
        // Taken once, so that additions and removals below are judged by the same list.
        const std::vector<std::string> found = live_channel_names();
        bool changed = false;
        for (const auto& name : found) {
            if (find_channel(name) != nullptr) continue;
            // Only a channel that is new here is asked for its capacity: Linux tells it exactly;
            // on Windows the largest of the range maps alike.
            m_channels.push_back(std::make_unique<ServedChannel>(name, std::max(largest_capacity(name), 1u)));
            changed = true;
        }
        // Measured after the additions, so that a swap is noticed: with one channel added to two,
        // before is 3; if another then leaves, the size is 2 again, but changed is already true
        // and the sizes differ as well.
        const size_t before = m_channels.size();
        m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                        [&found](const std::unique_ptr<ServedChannel>& in_channel) {
                                            // Both signs are needed to drop a channel: it is no
                                            // longer live and the scan did not find it. One that
                                            // fails just one of the two tests stays.
                                            return !in_channel->live() &&
                                                   std::find(found.begin(), found.end(), in_channel->name()) == found.end();
                                        }),
                         m_channels.end());
        return changed || m_channels.size() != before;
    }

    bool host_allowed(const std::string& in_host, const tcp::endpoint& in_local) const;
    // The pointer holds until follow_channels() next removes channels, so use it within the
    // current handler and do not store it.
    ServedChannel* find_channel(const std::string& in_name) {
        for (auto& channel : m_channels)
            if (channel->name() == in_name) return channel.get();
        return nullptr;
    }
    std::string channels_json() const;
    std::vector<std::string> first_events() const;
    Answer api(const Request& in_request, const std::vector<std::string>& in_parts);
    Answer write_request(const Request& in_request, const std::vector<std::string>& in_parts, ServedChannel& io_channel);

    net::io_context& m_io;
    tcp::acceptor m_acceptor;
    net::steady_timer m_timer;
    // A copy. An empty channel list in it is what turns on following; with named channels the set
    // stays as the constructor made it.
    ServeOptions m_options;
    std::string m_token;
    std::string m_listen_host;
    unsigned short m_port = 0;
    // Held by pointer, so that a channel keeps its address when the vector grows or others are
    // erased.
    std::vector<std::unique_ptr<ServedChannel>> m_channels;
    // A closed stream remains here until poll() or start_stream() sweeps it out; its pending
    // handlers hold it too, so it may live on a little after that.
    std::list<std::shared_ptr<EventStream>> m_streams;
    std::chrono::steady_clock::time_point m_last_ping = std::chrono::steady_clock::now();
    // Starts at the clock's epoch instead of the present, so that the first poll() need not wait
    // out a scan period.
    std::chrono::steady_clock::time_point m_last_scan{};
    // Shared with the sessions, because those left at the end are destroyed by the I/O context,
    // after the server, and still count themselves down.
    std::shared_ptr<size_t> m_sessions = std::make_shared<size_t>(0);
};

void HttpSession::read() {
    m_parser.emplace();
    m_parser->body_limit(kBodyLimit);
    m_parser->header_limit(kHeaderLimit);
    // Replaces the deadline left from the previous request, so a connection in steady use is not
    // cut off.
    m_stream.expires_after(kIdleTimeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code in_error, size_t) { self->on_read(in_error); });
}

void HttpSession::on_read(beast::error_code in_error) {
    // In these error cases no complete request exists to take a version from, so the answers use
    // HTTP/1.1. The connection is closed afterwards: the unread rest of the request would
    // otherwise be taken for the start of the next one.
    if (in_error == http::error::body_limit) {
        Response response = error_response(11, 413, "the body is larger than " + std::to_string(kBodyLimit) + " bytes");
        response.keep_alive(false);
        return send(std::move(response));
    }
    if (in_error == http::error::header_limit) {
        Response response = error_response(11, 431, "the request header is too large");
        response.keep_alive(false);
        return send(std::move(response));
    }
    // The client left or stayed silent too long, so there is nobody to answer. Returning without a
    // new operation frees the session.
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
    const Request request = m_parser->release();
    beast::error_code local_error;
    // The address this connection arrived at, which differs from the listening address when that
    // is a wildcard; host_allowed() needs it. On failure it is an empty endpoint.
    const tcp::endpoint local = m_stream.socket().local_endpoint(local_error);
    Answer answer = m_server.handle(request, local);
    // Moves the connection out of the session, which must not touch m_stream afterwards; the
    // session ends when this handler returns.
    if (answer.stream) return m_server.start_stream(std::move(m_stream), request.version());
    answer.response->keep_alive(request.keep_alive());
    send(std::move(*answer.response));
}

void HttpSession::send(Response in_response) {
    m_response = std::make_shared<Response>(std::move(in_response));
    http::async_write(m_stream, *m_response, [self = shared_from_this()](beast::error_code in_error, size_t) {
        if (in_error) return;
        // With a Content-Length set, this is true exactly when the response is not keep-alive.
        // Only the sending side is shut down, so the client can still read the whole answer.
        if (self->m_response->need_eof()) {
            beast::error_code ignored;
            self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        self->read();
    });
}

bool Server::host_allowed(const std::string& in_host, const tcp::endpoint& in_local) const {
    const std::string host = lower(in_host);
    const std::string port = ":" + std::to_string(m_port);
    if (host == "localhost" + port || host == m_listen_host + port) return true;
    const net::ip::address local = in_local.address();
    // A Host header writes IPv6 addresses in brackets, to keep their colons apart from the one
    // before the port.
    const std::string address = local.is_v6() ? "[" + local.to_string() + "]" : local.to_string();
    return host == lower(address) + port;
}

std::string Server::channels_json() const {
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
    return buffer.GetString();
}

// What a page needs to begin with: the list, then the state of each channel, after which the
// events of poll() carry it forward. The retry line asks the browser to reconnect 500 ms after
// losing the stream, and it then gets this whole set again.
std::vector<std::string> Server::first_events() const {
    std::vector<std::string> events{"retry: 500\n\n", sse_event("channels", channels_json())};
    for (const auto& channel : m_channels) events.push_back(sse_event("channel", channel->state_json()));
    return events;
}

// Listing the stream and queueing its first events happen in one handler, so no poll round can
// fall between them and push an event ahead of the first ones.
void Server::start_stream(beast::tcp_stream in_stream, unsigned in_version) {
    m_streams.remove_if([](const std::shared_ptr<EventStream>& in_stream) { return in_stream->closed(); });
    auto stream = std::make_shared<EventStream>(std::move(in_stream), in_version);
    m_streams.push_back(stream);
    stream->start(first_events());
}

// Checks in a fixed order: Host, then the path's escapes, then the token, and only then what the
// path asks for. New paths belong below the token check.
Answer Server::handle(const Request& in_request, const tcp::endpoint& in_local) {
    const unsigned version = in_request.version();
    Answer answer;
    const std::string host(in_request[http::field::host]);
    if (!host_allowed(host, in_local)) {
        answer.response = error_response(version, 403, "the Host header '" + host +
                                                            "' does not name this server; open the URL that 'dialtrove serve' printed");
        return answer;
    }
    // The path is /TOKEN/REST; the query, if any, plays no part.
    std::string target(in_request.target());
    target = target.substr(0, target.find('?'));
    std::vector<std::string> parts;
    // The condition is <= so that a trailing slash yields an empty last part: "/T/" gives "T" and
    // "", while "/T" gives just "T". That is how the page itself is told apart from the address
    // lacking its slash.
    for (size_t start = 1; start <= target.size();) {
        const size_t end = std::min(target.find('/', start), target.size());
        std::string part;
        // Decoded after splitting, one segment at a time, so an escaped slash does not create a
        // new segment.
        if (!decode_segment(target.substr(start, end - start), &part)) {
            answer.response = error_response(version, 400, "the path has a broken %-escape");
            return answer;
        }
        parts.push_back(part);
        start = end + 1;
    }
    // The order matters: parts[0] may be read only once parts is known not to be empty.
    if (target.empty() || target[0] != '/' || parts.empty() || !same_secret(parts[0], m_token)) {
        answer.response = error_response(version, 403, "wrong or missing token; open the URL that 'dialtrove serve' printed");
        return answer;
    }
    // From here on parts[0] is what follows the token, "api" or a file name.
    parts.erase(parts.begin());
    if (parts.empty()) {
        // "/TOKEN" without its slash: the page's relative paths need it.
        answer.response = make_response(version, http::status::permanent_redirect, "text/plain", "");
        answer.response->set(http::field::location, target + "/");
        return answer;
    }
    if (parts[0] == "api") return api(in_request, parts);
    if (in_request.method() != http::verb::get) {
        answer.response = error_response(version, 405, "only GET reads the page's files");
        return answer;
    }
    // The empty part left by "/TOKEN/" stands for index.html. The files form one flat level, so a
    // longer path is answered with 404 even if its first part names a file.
    const WebAsset* asset = find_web_asset(parts.size() == 1 && parts[0].empty() ? "index.html" : parts[0]);
    if (asset == nullptr || parts.size() > 1) {
        answer.response = error_response(version, 404, "no such file");
        return answer;
    }
    answer.response = make_response(version, http::status::ok, asset->content_type,
                                    std::string(reinterpret_cast<const char*>(asset->data), asset->size));
    return answer;
}

// in_parts[0] is "api". Reads are matched first, from short paths to long; what remains must be a
// POST to a channel, so a GET that matches no read gets 405.
Answer Server::api(const Request& in_request, const std::vector<std::string>& in_parts) {
    const unsigned version = in_request.version();
    Answer answer;
    const bool read = in_request.method() == http::verb::get;
    // GET api/events, GET api/channels, GET api/channels/NAME
    if (read && in_parts.size() == 2 && in_parts[1] == "events") {
        if (m_streams.size() >= kMaxStreams) {
            answer.response = error_response(version, 503, "too many event streams are open; close a page");
            return answer;
        }
        // No response is made here: on_read() sees the flag and hands the connection to
        // start_stream().
        answer.stream = true;
        return answer;
    }
    if (in_parts.size() < 2 || in_parts[1] != "channels") {
        answer.response = error_response(version, 404, "no such API path; see docs/http-api.md");
        return answer;
    }
    if (read && in_parts.size() == 2) {
        answer.response = json_response(version, 200, channels_json());
        return answer;
    }
    if (in_parts.size() < 3) {
        answer.response = error_response(version, 405, "use GET on api/channels");
        return answer;
    }
    // From here on the channel exists, for reads and writes alike; a missing one is 404 before the
    // method is looked at.
    ServedChannel* channel = find_channel(in_parts[2]);
    if (channel == nullptr) {
        answer.response = error_response(version, 404, "no channel '" + in_parts[2] + "' is served here", ExitNoChannel);
        return answer;
    }
    if (read && in_parts.size() == 3) {
        answer.response = json_response(version, 200, channel->state_json());
        return answer;
    }
    if (read && in_parts.size() == 4 && in_parts[3] == "presets") {
        std::string json;
        const WriteReply reply = channel->presets_json(&json);
        answer.response = reply.status == 200 ? json_response(version, 200, json)
                                              : error_response(version, reply.status, reply.message, reply.code);
        return answer;
    }
    if (read && in_parts.size() == 4 && in_parts[3] == "save") {
        std::string text;
        const WriteReply reply = channel->save_text(&text);
        if (reply.status != 200) {
            answer.response = error_response(version, reply.status, reply.message, reply.code);
            return answer;
        }
        answer.response = json_response(version, 200, text);
        answer.response->set(http::field::content_disposition, "attachment; filename=\"" + channel->name() + ".json\"");
        return answer;
    }
    if (in_request.method() != http::verb::post) {
        answer.response = error_response(version, 405, "this API path takes POST");
        return answer;
    }
    return write_request(in_request, in_parts, *channel);
}

Answer Server::write_request(const Request& in_request, const std::vector<std::string>& in_parts,
                             ServedChannel& io_channel) {
    const unsigned version = in_request.version();
    Answer answer;
    // Only this server's own page may change values: a page of another site can make a browser
    // send a request here, but not with this Origin and a JSON content type without asking.
    const std::string origin(in_request[http::field::origin]);
    const std::string host(in_request[http::field::host]);
    if (lower(origin) != "http://" + lower(host)) {
        answer.response = error_response(version, 403, origin.empty() ? "a request that changes values needs an Origin header"
                                                                       : "requests from origin '" + origin + "' are refused");
        return answer;
    }
    const std::string type = lower(std::string(in_request[http::field::content_type]));
    // Compares just the first 16 characters, the length of "application/json", so that a parameter
    // such as "; charset=utf-8" may follow.
    if (type.compare(0, 16, "application/json") != 0) {
        answer.response = error_response(version, 415, "the body must be JSON, with Content-Type: application/json");
        return answer;
    }
    rapidjson::Document body;
    body.Parse(in_request.body().c_str(), in_request.body().size());
    if (body.HasParseError()) {
        answer.response = error_response(version, 400, std::string("the body is not valid JSON at offset ") +
                                                           std::to_string(body.GetErrorOffset()) + ": " +
                                                           rapidjson::GetParseError_En(body.GetParseError()));
        return answer;
    }
    const bool upload = in_parts.size() == 4 && in_parts[3] == "load";
    // FindMember() below requires an object, so anything else must be turned away first. Only an
    // upload may be an array, and its branch does not look up members. Even the preset actions
    // that read nothing from the body need one, such as {}.
    if (!body.IsObject() && !(upload && body.IsArray())) {
        answer.response = error_response(version, 400, "the body must be a JSON object");
        return answer;
    }
    WriteReply reply;
    if (in_parts.size() == 4 && in_parts[3] == "values") {
        const auto values = body.FindMember("values");
        const auto clamp = body.FindMember("clamp");
        if (values == body.MemberEnd()) {
            answer.response = error_response(version, 400, "the body needs \"values\", e.g. {\"values\": {\"gain\": 0.5}}");
            return answer;
        }
        // Clamping is on only for a literal true; a missing "clamp", or one of another type such
        // as 1 or "true", counts as false.
        reply = io_channel.set_values(values->value,
                                      clamp != body.MemberEnd() && clamp->value.IsBool() && clamp->value.GetBool());
    } else if (in_parts.size() == 4 && in_parts[3] == "reset") {
        // Stays empty when the body has no "names", so {} and {"names": []} reach reset() as the
        // same request.
        std::vector<std::string> names;
        const auto listed = body.FindMember("names");
        if (listed != body.MemberEnd()) {
            if (!listed->value.IsArray()) {
                answer.response = error_response(version, 400, "\"names\" must be an array of control names");
                return answer;
            }
            for (const auto& name : listed->value.GetArray()) {
                if (!name.IsString()) {
                    answer.response = error_response(version, 400, "\"names\" must be an array of control names");
                    return answer;
                }
                names.emplace_back(name.GetString(), name.GetStringLength());
            }
        }
        reply = io_channel.reset(names);
    } else if (in_parts.size() == 4 && in_parts[3] == "presets") {
        const auto name = body.FindMember("name");
        if (name == body.MemberEnd() || !name->value.IsString()) {
            answer.response = error_response(version, 400, "the body needs \"name\", the preset's name");
            return answer;
        }
        reply = io_channel.save_preset_named(std::string(name->value.GetString(), name->value.GetStringLength()));
    } else if (in_parts.size() == 6 && in_parts[3] == "presets" && in_parts[5] == "load") {
        // The preset's name comes from the path here, already decoded, whereas saving takes it
        // from the body.
        reply = io_channel.load_preset_named(in_parts[4]);
    } else if (in_parts.size() == 6 && in_parts[3] == "presets" && in_parts[5] == "delete") {
        reply = io_channel.delete_preset_named(in_parts[4]);
    } else if (in_parts.size() == 4 && in_parts[3] == "load") {
        // The body is the file itself: a save file, or what 'get --json' prints.
        reply = io_channel.load_text(in_request.body(), "the uploaded file");
    } else {
        answer.response = error_response(version, 404, "no such API path; see docs/http-api.md");
        return answer;
    }
    answer.response = reply.status == 200 ? json_response(version, 200, "{\"ok\":true}")
                                          : error_response(version, reply.status, reply.message, reply.code);
    return answer;
}

// "HOST:PORT", "[V6]:PORT"; HOST may be localhost.
bool parse_listen(const std::string& in_listen, std::string* out_host, tcp::endpoint* out_endpoint) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    const size_t colon = in_listen.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = in_listen.substr(0, colon);
    const std::string port_text = in_listen.substr(colon + 1);
    // At most five digits, and nothing else, reach std::stoul, which therefore cannot throw; 99999
    // gets that far and is refused by the range check.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long port = std::stoul(port_text);
    if (port > 65535) return false;
    std::string address_text = host;
    // make_address() takes the bare address, "::1", while out_host keeps the brackets for the URL.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') address_text = host.substr(1, host.size() - 2);
    // The one name accepted; no other is looked up, so the rest must be numeric addresses. It
    // means the IPv4 loopback address, and out_host still says localhost.
    if (lower(host) == "localhost") address_text = "127.0.0.1";
    beast::error_code error;
    const net::ip::address address = net::ip::make_address(address_text, error);
    if (error) return false;
    *out_host = host;
    *out_endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    return true;
}

}  // namespace

// Returns early with a failure for a bad address, a missing random source or a port that cannot be
// opened; otherwise blocks until interrupted and then reports success.
Outcome run_serve(const ServeOptions& in_options) {
    std::string host;
    tcp::endpoint endpoint;
    if (!parse_listen(in_options.listen, &host, &endpoint)) {
        return failure(ExitUsage, "--listen '" + in_options.listen +
                                      "' is not HOST:PORT; give an address and a port, e.g. 127.0.0.1:8080");
    }
    const std::string token = make_token();
    if (token.empty()) return failure(ExitChannelFailed, "the system's random source cannot be read");
    // Declared before the server so that it is destroyed after it: the server's acceptor and timer
    // belong to this context. The 1 tells Asio that a single thread will run it.
    net::io_context io_context{1};
    Server server(io_context, in_options, token);
    // Before anything is printed, so that the URL shown belongs to a port that is already open;
    // connections made before run() wait in the system's queue.
    const Outcome outcome = server.listen(endpoint, host);
    if (!outcome.ok()) return outcome;
    const net::ip::address address = endpoint.address();
    std::string shown = host;
    if (address.is_unspecified()) shown = address.is_v6() ? "[::1]" : "127.0.0.1";
    // A wildcard address is not loopback either, so it gets the warning although the URL shown is
    // a local one.
    if (!address.is_loopback()) {
        print_note("warning: listening on " + host + ", beyond this machine: anyone who has the URL can change values");
    }
    print_note(std::string("serving ") +
               (in_options.channels.empty() ? "every channel with a publisher" : "the channels named") + " on port " +
               std::to_string(server.port()) + "; open the URL below (Ctrl-C to stop)");
    print_line("http://" + shown + ":" + std::to_string(server.port()) + "/" + token + "/");
    server.run();
    return success();
}

}  // namespace tool
}  // namespace dialtrove
