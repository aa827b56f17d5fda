/*
 * Keeps a libmosquitto client connected on a thread of its own and lets other threads publish,
 * subscribe and collect messages through it. The thread connects, runs the network loop and
 * reconnects after a break; the library's callbacks record what happened and call the wake
 * function, after which the owner fetches messages with take. One mutex guards the state both
 * sides share, and it is not held while publishing, subscribing or running the loop, as callbacks
 * lock it themselves. start comes before publish, and stop ends the thread with a last retained
 * message.
 */
#include "mqtt_client.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>

#include <mosquitto.h>

namespace dialtrove {
namespace tool {
namespace mqtt {

namespace {

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

// The function-local static sets the library up once, at the first client, however many threads
// get here together, and cleans it up at program exit.
void use_library() { static Library library; }

// For MOSQ_ERR_ERRNO the library's text is taken from errno, so this has to be asked before other
// calls change it.
std::string problem_text(int in_code) {
    if (in_code == MOSQ_ERR_ERRNO) return "the connection failed (" + std::string(mosquitto_strerror(in_code)) + ")";
    return mosquitto_strerror(in_code);
}

}  // namespace

bool parse_broker_url(const std::string& in_url, BrokerAddress* out_address, std::string* out_problem) {
    BrokerAddress address;
    std::string rest;
    if (in_url.compare(0, 7, "mqtt://") == 0) {
        rest = in_url.substr(7);
    } else if (in_url.compare(0, 8, "mqtts://") == 0) {
        rest = in_url.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        *out_problem = "the broker '" + in_url + "' is not an address of the form mqtt://HOST:PORT or mqtts://HOST:PORT";
        return false;
    }
    // One closing slash is tolerated. A longer path is refused further down, either as part of the
    // host or as text after the port.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string port;
    // Brackets set off an IPv6 address, whose own colons would otherwise be taken for the one
    // before the port: "[::1]:1884" gives host "::1" and port 1884.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) {
            *out_problem = "the broker address '" + in_url + "' opens a '[' that it does not close";
            return false;
        }
        address.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                *out_problem = "the broker address '" + in_url + "' has text after its host";
                return false;
            }
            port = rest.substr(close + 2);
        }
    } else {
        // With no colon, rfind gives npos and the substr below takes the whole text as the host.
        const size_t colon = rest.rfind(':');
        address.host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    // The '@' also refuses addresses of the form USER@HOST; the user name has a setting of its
    // own.
    if (address.host.empty() || address.host.find_first_of("/@ ") != std::string::npos) {
        *out_problem = "the broker address '" + in_url + "' names no host";
        return false;
    }
    if (!port.empty() || rest.find(':') != std::string::npos) {
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        // The end pointer must reach the end of the text, so "1883x" fails. A number too large for
        // long comes back as the largest long and fails the range check.
        if (port.empty() || *end != '\0' || number < 1 || number > 65535) {
            *out_problem = "the broker address '" + in_url + "' has no port from 1 to 65535";
            return false;
        }
        address.port = static_cast<int>(number);
    }
    *out_address = address;
    return true;
}

MqttClient::MqttClient() { use_library(); }

// The thread must be joined before the handle is destroyed, because run() uses the handle until it
// returns. After stop() the thread is no longer joinable and only the handle is left to free.
MqttClient::~MqttClient() {
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_sent.notify_all();
        m_thread.join();
    }
    if (m_handle != nullptr) mosquitto_destroy(m_handle);
}

// Sets everything on the handle before the thread starts, and so before the first connect. On
// failure no thread is running, and a handle already made stays for the destructor to free.
bool MqttClient::start(const ClientSettings& in_settings, std::string* out_problem) {
    m_max_queued = in_settings.max_queued;
    // The false asks for a persistent session: the broker keeps subscriptions and waiting messages
    // for this client id across a break. The last argument comes back to each callback as in_self.
    m_handle = mosquitto_new(in_settings.client_id.c_str(), false, this);
    if (m_handle == nullptr) {
        *out_problem = "libmosquitto could not make a client";
        return false;
    }
    mosquitto_int_option(m_handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Turns off the collecting of small packets, so a short value is sent without waiting for more
    // data.
    mosquitto_int_option(m_handle, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_handle, &MqttClient::on_connect);
    mosquitto_disconnect_callback_set(m_handle, &MqttClient::on_disconnect);
    mosquitto_message_callback_set(m_handle, &MqttClient::on_message);
    mosquitto_publish_callback_set(m_handle, &MqttClient::on_publish);
    // At most 20 messages in flight; the rest wait in libmosquitto's queue, which publish()
    // keeps to max_queued.
    mosquitto_max_inflight_messages_set(m_handle, 20);
    if (!in_settings.user.empty()) {
        const int code = mosquitto_username_pw_set(m_handle, in_settings.user.c_str(),
                                                   in_settings.password.empty() ? nullptr : in_settings.password.c_str());
        if (code != MOSQ_ERR_SUCCESS) {
            *out_problem = "the user name cannot be used: " + problem_text(code);
            return false;
        }
    }
    if (in_settings.broker.tls) {
        // The library needs a CA file or a CA directory; with no file given, the system's
        // certificate directory takes its place.
        const int code = mosquitto_tls_set(
            m_handle, in_settings.ca_file.empty() ? nullptr : in_settings.ca_file.c_str(),
            in_settings.ca_file.empty() ? "/etc/ssl/certs" : nullptr,
            in_settings.cert_file.empty() ? nullptr : in_settings.cert_file.c_str(),
            in_settings.key_file.empty() ? nullptr : in_settings.key_file.c_str(), nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            *out_problem = "TLS cannot be set up with the files given (" + problem_text(code) +
                           "); check --ca, --cert and --key";
            return false;
        }
    }
    if (!in_settings.will_topic.empty()) {
        // The will travels in the connect packet, so it has to be set before connecting. It is
        // sent at QoS 1 and retained, so later subscribers see it too.
        mosquitto_will_set(m_handle, in_settings.will_topic.c_str(), static_cast<int>(in_settings.will_payload.size()),
                           in_settings.will_payload.data(), 1, true);
    }
    // The caller's threads publish and subscribe while this client's thread runs the loop.
    mosquitto_threaded_set(m_handle, true);
    m_host = in_settings.broker.host;
    m_port = in_settings.broker.port;
    // Started last, because run() reads the host and port without a lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

// The client's thread: connects, runs libmosquitto's loop, and after a failed connect or a broken
// connection waits 1 s, doubling up to 30 s, before the next try. The thread also ends the
// connection, so that the DISCONNECT is surely written before the socket closes: a connection
// closed without it makes the broker send the last will.
void MqttClient::run() {
    // Ends early only for m_stopping: other notifications wake it, but the condition sends it back
    // to sleep. A stop therefore does not have to sit out a 30 s delay.
    auto wait = [this](std::chrono::milliseconds in_time) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sent.wait_for(lock, in_time, [this] { return m_stopping; });
    };
    std::chrono::milliseconds delay(1000);
    // Says only that the library has an open connection. connected() turns true later, when the
    // broker has accepted the login and on_connect has run.
    bool have_socket = false;
    while (!stopping()) {
        if (!have_socket) {
            const int code = mosquitto_connect(m_handle, m_host.c_str(), m_port, 10);
            if (code != MOSQ_ERR_SUCCESS) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_problem = "cannot reach the broker at " + m_host + ":" + std::to_string(m_port) + ": " +
                                problem_text(code);
                }
                wait(delay);
                // The waits run 1, 2, 4, 8, 16 and then 30 s.
                delay = std::min(delay * 2, std::chrono::milliseconds(30000));
                continue;
            }
            have_socket = true;
        }
        // Waits at most 50 ms for traffic, so the stop flag is looked at regularly. The callbacks
        // for messages and acknowledgements run inside this call, on this thread.
        const int code = mosquitto_loop(m_handle, 50, 1);
        if (code != MOSQ_ERR_SUCCESS) {
            have_socket = false;
            wait(delay);
            delay = std::min(delay * 2, std::chrono::milliseconds(30000));
        } else if (connected()) {
            delay = std::chrono::milliseconds(1000);
        }
    }
    // With no accepted connection there is nobody to send the last message to.
    if (!have_socket || !connected()) return;
    // One limit of 2 s covers both the last message and the disconnect, so an unresponsive broker
    // cannot hold up the end for longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int mid = 0;
    // Goes to the library directly, since publish() refuses everything once m_stopping is set. The
    // count is raised by hand for the same reason; on_publish lowers it from within the loop
    // below.
    mosquitto_publish(m_handle, &mid, m_final_topic.c_str(), static_cast<int>(m_final_payload.size()),
                      m_final_payload.data(), 1, true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_queued;
    }
    while (queued() > 0 && connected() && std::chrono::steady_clock::now() < deadline)
        if (mosquitto_loop(m_handle, 50, 1) != MOSQ_ERR_SUCCESS) break;
    // The disconnect may still need the loop to be written out; on_disconnect then clears
    // m_connected and ends the wait.
    mosquitto_disconnect(m_handle);
    while (connected() && std::chrono::steady_clock::now() < deadline)
        if (mosquitto_loop(m_handle, 50, 1) != MOSQ_ERR_SUCCESS) break;
}

bool MqttClient::stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

// The last message is stored before m_stopping is set, under the same lock, so run() finds it
// complete when it sees the flag. Must not be called from the wake function, which can run on the
// client's thread: the thread would wait for itself. A second call returns at once.
void MqttClient::stop(const std::string& in_topic, const std::string& in_payload) {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_final_topic = in_topic;
        m_final_payload = in_payload;
        m_stopping = true;
    }
    m_sent.notify_all();
    m_thread.join();
}

// The filter is stored and the connection looked at under one lock, the lock under which
// on_connect sets the flag and copies the list. A filter added around a connect is therefore sent
// either there or here, and not lost between the two.
void MqttClient::subscribe(const std::string& in_filter, int in_qos) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscriptions.emplace_back(in_filter, in_qos);
        if (!m_connected) return;
    }
    mosquitto_subscribe(m_handle, nullptr, in_filter.c_str(), in_qos);
}

// False means the message was not taken and the caller has to offer it again: there is no
// connection, the client is stopping, the queue is full or the library refused it.
bool MqttClient::publish(const std::string& in_topic, const std::string& in_payload, bool in_retain) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || m_stopping || m_queued >= m_max_queued) return false;
        // The place is counted before sending, because the acknowledgement can arrive on the
        // client's thread before this call returns. It is given back below if sending fails.
        ++m_queued;
    }
    int mid = 0;
    const int code = mosquitto_publish(m_handle, &mid, in_topic.c_str(), static_cast<int>(in_payload.size()),
                                       in_payload.data(), 1, in_retain);
    if (code != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_queued;
        return false;
    }
    return true;
}

// Hands over the messages and the reconnect flag under one lock and resets both, so each is seen
// by one call only. Whatever the caller's vector held before is dropped.
void MqttClient::take(std::vector<Received>* out_messages, bool* out_connected_again) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out_messages->clear();
    out_messages->swap(m_received);
    *out_connected_again = m_connected_again;
    m_connected_again = false;
}

bool MqttClient::connected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

std::string MqttClient::last_problem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

size_t MqttClient::queued() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued;
}

void MqttClient::set_wake(std::function<void()> in_wake) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = std::move(in_wake);
}

// Calls a copy with the lock released, so the wake function may use the client's own methods
// without a deadlock.
void MqttClient::wake() {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wake = m_wake;
    }
    if (wake) wake();
}

void MqttClient::on_connect(mosquitto* in_handle, void* in_self, int in_code) {
    auto* self = static_cast<MqttClient*>(in_self);
    std::vector<std::pair<std::string, int>> subscriptions;
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (in_code != 0) {
            self->m_problem = std::string("the broker refused the connection: ") + mosquitto_connack_string(in_code);
            // Remembered so that the disconnect that follows a refusal does not replace the
            // broker's reason with a general one.
            self->m_refused = true;
            return;
        }
        self->m_connected = true;
        // Set at the first connect as well as at later ones.
        self->m_connected_again = true;
        self->m_refused = false;
        self->m_problem.clear();
        // What waited for the old connection is the broker's business now, or lost with it.
        self->m_queued = 0;
        subscriptions = self->m_subscriptions;
    }
    // Filters are sent again at each connect, so they hold even if the broker no longer has the
    // session. The list was copied to keep the lock out of these calls.
    for (const auto& subscription : subscriptions)
        mosquitto_subscribe(in_handle, nullptr, subscription.first.c_str(), subscription.second);
    self->wake();
}

// Code 0 is a disconnect this client asked for, so it leaves no problem text.
void MqttClient::on_disconnect(mosquitto*, void* in_self, int in_code) {
    auto* self = static_cast<MqttClient*>(in_self);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_connected = false;
        // A broker that refused the connect said why already.
        if (in_code != 0 && !self->m_refused) self->m_problem = "the connection to the broker broke: " + problem_text(in_code);
    }
    self->m_sent.notify_all();
    self->wake();
}

void MqttClient::on_message(mosquitto*, void* in_self, const mosquitto_message* in_message) {
    auto* self = static_cast<MqttClient*>(in_self);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // The library frees its message after the callback, so topic and payload are copied. The
        // payload is taken by length, as it may contain NUL bytes.
        Received received;
        received.topic = in_message->topic != nullptr ? in_message->topic : "";
        if (in_message->payloadlen > 0)
            received.payload.assign(static_cast<const char*>(in_message->payload),
                                    static_cast<size_t>(in_message->payloadlen));
        self->m_received.push_back(std::move(received));
    }
    self->wake();
}

void MqttClient::on_publish(mosquitto*, void* in_self, int) {
    auto* self = static_cast<MqttClient*>(in_self);
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // The check keeps the unsigned count from wrapping below zero: on_connect sets it to 0,
        // yet messages sent before the break can still be acknowledged afterwards.
        if (self->m_queued > 0) --self->m_queued;
    }
    self->m_sent.notify_all();
}

}  // namespace mqtt
}  // namespace tool
}  // namespace dialtrove
