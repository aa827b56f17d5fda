// The library-wide state behind the exports: the channels registered by handle, with a
// one-entry cache of the one last used, and the first top-level window of the host process.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "dialtrove.h"
#include "platform/platform.h"

namespace dialtrove {

// A registered channel and the whole name it was created with, so that another name with the same
// hash is told apart from it. The channel's own name() is cut short; this one is not.
struct RegisteredChannel {
    Dialtrove* channel;
    std::string name;
};

struct PluginState {
    sys::Window* m_hwnd = nullptr;                              // found by ndtpInitLib; nothing reads it
    std::unordered_map<uint32_t, RegisteredChannel> m_handles;  // owns the channels
    Dialtrove* m_p_recent = nullptr;                            // the channel last made or found ...
    uint32_t m_recent_handle = 0;                               // ... and its handle, set and cleared together

    // The channel of in_handle, or null: the cache, then the map (constant time); a channel
    // found in the map becomes the cached one.
    Dialtrove* find_channel(uint32_t in_handle);
    // Releases and destroys every channel.
    void destroy_all_channels();
};

// Null while the library is not initialised.
extern PluginState* g_p_plugin_state;

// What the window search hands to its callback.
struct FindWindowParam {
    PluginState* p_state;
    uint32_t process_id;
};

// Stores the first window of the calling process in the state and stops the search there.
bool find_window_callback(sys::Window* in_window, void* in_param);

}  // namespace dialtrove
