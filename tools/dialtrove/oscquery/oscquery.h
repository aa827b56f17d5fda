// oscquery: the tool as an OSCQuery server, so that OSC controllers can find, follow and tune
// channels: the namespace over HTTP, changes over a WebSocket on the same port, OSC messages
// over UDP, and every change back over UDP to feedback targets (docs/oscquery.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace dialtrove {
namespace tool {

struct OscQueryOptions {
    std::vector<std::string> channels;   // none: every channel with a publisher, as they come and go
    std::string listen = "127.0.0.1:0";  // HOST:PORT of HTTP and the WebSocket; port 0 takes a free one
    int osc_port = -1;                   // the UDP port; -1: the HTTP port's number (or a free one)
    uint32_t interval_ms = 20;           // between two rounds of the server's housekeeping
    bool zeroconf = false;               // advertise _oscjson._tcp (Linux: avahi-publish-service)
    std::vector<std::string> feedback;   // HOST:PORT (or PORT, on loopback) that every change goes to over UDP
    bool reply = false;                  // a controller that sends OSC over UDP gets the changes back
    bool feedback_numbers = false;       // feedback sends bools, fires and colours as numbers (i) alone
    uint32_t reply_timeout_s = 600;      // a controller silent this long is no longer replied to
};

Outcome run_oscquery(const OscQueryOptions& in_options);

}  // namespace tool
}  // namespace dialtrove
