// WebSocket connections for the tool's local web servers: a request that asks for an upgrade is
// handed over (web::Answer::take_over) to a WebSocketSession, which answers the handshake, reads
// whole messages up to a size limit and writes queued ones in order, closing a client that falls
// too far behind. Everything runs on the server's one thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/beast/websocket.hpp>

#include "web_server.h"

namespace dialtrove {
namespace tool {
namespace web {

namespace websocket = boost::beast::websocket;

// True when the request asks to become a WebSocket.
bool is_websocket_upgrade(const Request& in_request);
// A browser names the page that opens a WebSocket in Origin, and lets any page open one: only a
// page of this server (Origin http://HOST with the request's own Host) may. A request without
// Origin comes from a program, not from a page, and is let in.
bool websocket_origin_allowed(const Request& in_request);

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    struct Handlers {
        // A whole message from the client; in_binary tells a binary one from text.
        std::function<void(WebSocketSession&, const std::string& in_data, bool in_binary)> message;
    };

    WebSocketSession(beast::tcp_stream in_stream, size_t in_message_limit, size_t in_queue_limit);

    // Answers the handshake of in_request, then reads messages until the connection ends.
    void start(Request in_request, Handlers in_handlers);
    // Queues a message; a client with in_queue_limit messages waiting is closed instead.
    void send(std::string in_data, bool in_binary);
    // Ends the connection; the owner drops sessions that closed() (by either side) when it likes.
    void close();
    bool closed() const { return m_closed; }

private:
    void read();
    void write_next();

    websocket::stream<beast::tcp_stream> m_socket;
    beast::flat_buffer m_buffer;
    Handlers m_handlers;
    std::deque<std::pair<std::string, bool>> m_queue;
    size_t m_queue_limit;
    bool m_open = false;  // the handshake is done
    bool m_writing = false;
    bool m_closed = false;
};

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
