// serve: the tool as a small local web server. Its page shows every control of the served
// channels as a widget and changes values as they are dragged; its HTTP API (docs/http-api.md)
// lets a program in any language be an editor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace dialtrove {
namespace tool {

struct ServeOptions {
    std::vector<std::string> channels;  // none: every channel found, followed as they come and go
    uint32_t capacity = 0;              // 0: each channel's own, as its segments were made
    std::string listen = "127.0.0.1:0";  // HOST:PORT; port 0 takes a free one
    uint32_t interval_ms = 20;           // between two looks at the channels
};

Outcome run_serve(const ServeOptions& in_options);

// One embedded file of the page, made from tools/dialtrove/serve/web/ at build time.
struct WebAsset {
    const char* path;          // "index.html", "tweakpane.min.js", ...
    const char* content_type;  // "text/html; charset=utf-8", ...
    const unsigned char* data;
    unsigned long size;
};
// The asset of that path, or null.
const WebAsset* find_web_asset(const std::string& in_path);

}  // namespace tool
}  // namespace dialtrove
