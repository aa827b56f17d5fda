// One connection to an MQTT broker, on libmosquitto: connecting (plain or TLS, with a user and
// password), a last will, publishing, and the subscriptions, which it makes again on every
// connect. A thread of the client runs libmosquitto's loop, reconnects with back-off after the
// broker goes away, and ends the connection; what arrives waits in a queue that the bridge's loop
// takes from, so the bridge never runs inside libmosquitto's callbacks.
//
// A persistent session (a fixed client id, no clean start) makes the broker keep the
// subscriptions and the QoS 1 and 2 messages that arrive while the connection is down, and hand
// them over at the next connect. Subscriptions are made with QoS 2, so that a message sent with
// QoS 2 arrives exactly once; one sent with QoS 1 arrives at least once: twice only when the
// connection breaks between its delivery and its acknowledgement (MQTT 3.1.1 gives a client no
// way to tell such a repeat from a new message).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace dialtrove {
namespace tool {
namespace mqtt {

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (1883 and 8883 by default); a bracketed IPv6
// address is taken. False, with *out_problem, for anything else.
bool parse_broker_url(const std::string& in_url, BrokerAddress* out_address, std::string* out_problem);

struct ClientSettings {
    BrokerAddress broker;
    std::string client_id;
    std::string user;
    std::string password;
    std::string ca_file;    // TLS: the CA that signed the broker's certificate (empty: the system's)
    std::string cert_file;  // TLS: a client certificate and its key, where the broker asks for one
    std::string key_file;
    std::string will_topic;  // the last will, sent by the broker when the connection breaks
    std::string will_payload;
    // Messages that may wait to be sent before publish() refuses more: a broker that reads slowly
    // holds memory to this bound.
    size_t max_queued = 1000;
};

struct Received {
    std::string topic;
    std::string payload;
};

class MqttClient {
public:
    MqttClient();
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts connecting in the background; false, with *out_problem, when the settings cannot
    // be used (an unreadable CA file, a bad host). The first connect may come later.
    bool start(const ClientSettings& in_settings, std::string* out_problem);
    // Publishes the message (QoS 1, retained), waits up to two seconds for the broker to take it
    // and what was sent before, then disconnects cleanly (the last will is not sent).
    void stop(const std::string& in_topic, const std::string& in_payload);

    // Kept for every connect from now on, and made now when connected.
    void subscribe(const std::string& in_filter, int in_qos);
    // QoS 1. False when the connection is down or max_queued messages already wait; the
    // caller sends the value again once connected (the bridge republishes everything then).
    bool publish(const std::string& in_topic, const std::string& in_payload, bool in_retain);

    // Messages that arrived, and whether a connect happened since the last call (so that the
    // bridge publishes its device again: a broker that restarted without its store lost it).
    void take(std::vector<Received>* out_messages, bool* out_connected_again);
    bool connected() const;
    // A line naming why the last connect failed or the connection broke; empty when none.
    std::string last_problem() const;
    // Called from libmosquitto's thread when a message arrives or the connection comes up: the
    // bridge wakes its loop with it.
    void set_wake(std::function<void()> in_wake);
    size_t queued() const;

private:
    void run();
    bool stopping() const;
    static void on_connect(mosquitto*, void* in_self, int in_code);
    static void on_disconnect(mosquitto*, void* in_self, int in_code);
    static void on_message(mosquitto*, void* in_self, const mosquitto_message* in_message);
    static void on_publish(mosquitto*, void* in_self, int in_mid);
    void wake();

    mosquitto* m_handle = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_sent;
    std::vector<std::pair<std::string, int>> m_subscriptions;
    std::vector<Received> m_received;
    bool m_connected = false;
    bool m_connected_again = false;
    bool m_refused = false;  // the broker refused the last connect (its reason is m_problem)
    size_t m_queued = 0;
    size_t m_max_queued = 1000;
    std::string m_problem;
    std::function<void()> m_wake;
    std::string m_host;
    int m_port = 0;
    bool m_stopping = false;
    std::string m_final_topic;  // what stop() publishes last
    std::string m_final_payload;
    std::thread m_thread;
};

}  // namespace mqtt
}  // namespace tool
}  // namespace dialtrove
