/*
 * Carries a WebSocket connection through a chain of asynchronous steps. start() accepts the
 * handshake, and its completion begins the read loop and sends what send() queued meanwhile. Each
 * pending operation holds a shared_ptr to the session, so a shared_ptr must own the session before
 * start() is called. An error in a step leads to close(), and m_closed then stops further reading
 * and writing.
 */
#include "web_socket.h"

#include <iterator>

namespace dialtrove {
namespace tool {
namespace web {

bool is_websocket_upgrade(const Request& in_request) { return websocket::is_upgrade(in_request); }

bool websocket_origin_allowed(const Request& in_request) {
    if (in_request.find(http::field::origin) == in_request.end()) return true;
    return same_origin(in_request);
}

WebSocketSession::WebSocketSession(beast::tcp_stream in_stream, size_t in_message_limit, size_t in_queue_limit)
    : m_socket(std::move(in_stream)), m_queue_limit(in_queue_limit) {
    m_socket.read_message_max(in_message_limit);
}

void WebSocketSession::start(Request in_request, Handlers in_handlers) {
    m_handlers = std::move(in_handlers);
    // The HTTP session's time-out gives way to the WebSocket's own: pings while idle, and an
    // end for a client that answers none.
    beast::get_lowest_layer(m_socket).expires_never();
    m_socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_socket.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& io_response) { io_response.set(http::field::server, "dialtrove"); }));
    m_socket.async_accept(in_request, [self = shared_from_this()](beast::error_code in_error) {
        if (in_error) return self->close();
        self->m_open = true;
        self->read();
        self->write_next();
    });
}

void WebSocketSession::read() {
    m_socket.async_read(m_buffer, [self = shared_from_this()](beast::error_code in_error, size_t) {
        if (in_error) return self->close();
        const std::string data = beast::buffers_to_string(self->m_buffer.data());
        // Beast appends to the buffer, so it is emptied here or the next message would arrive
        // behind this one.
        self->m_buffer.consume(self->m_buffer.size());
        if (self->m_handlers.message) self->m_handlers.message(*self, data, !self->m_socket.got_text());
        if (!self->m_closed) self->read();
    });
}

void WebSocketSession::send(std::string in_data, bool in_binary) {
    if (m_closed) return;
    // The message being written still counts, as it leaves the queue only when its write ends:
    // with a limit of 2, one in flight and one waiting, the third send() closes.
    if (m_queue.size() >= m_queue_limit) return close();
    m_queue.emplace_back(std::move(in_data), in_binary);
    if (!m_writing) write_next();
}

void WebSocketSession::write_next() {
    // Beast allows one write at a time, hence m_writing. Messages sent before the handshake wait
    // here until start()'s handler calls again.
    if (m_closed || !m_open || m_writing || m_queue.empty()) return;
    m_writing = true;
    m_socket.binary(m_queue.front().second);
    m_socket.async_write(net::buffer(m_queue.front().first), [self = shared_from_this()](beast::error_code in_error, size_t) {
        self->m_writing = false;
        if (in_error) return self->close();
        self->m_queue.pop_front();
        self->write_next();
    });
}

void WebSocketSession::close() {
    // The pending read fails once the socket closes and its handler calls close() again, which
    // ends here.
    if (m_closed) return;
    m_closed = true;
    // A write under way still reads the front message: it stays until that write ends.
    m_queue.erase(m_writing ? std::next(m_queue.begin()) : m_queue.begin(), m_queue.end());
    beast::error_code ignored;
    beast::get_lowest_layer(m_socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_socket).socket().close(ignored);
}

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
