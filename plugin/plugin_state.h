// The library-wide state behind the exports: the channels registered by handle, with a
// one-entry cache of the one last used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "dialtrove.h"

namespace dialtrove {

// A registered channel and the whole name it was created with, so that another name with the same
// hash is told apart from it. The channel's own name() is cut short; this one is not.
struct RegisteredChannel {
    std::unique_ptr<Dialtrove> channel;
    std::string name;
};

struct PluginState {
    std::unordered_map<uint32_t, RegisteredChannel> m_handles;
    Dialtrove* m_p_recent = nullptr;                            // the channel last made or found ...
    uint32_t m_recent_handle = 0;                               // ... and its handle, set and cleared together

    // The channel of in_handle, or null: the cache, then the map (constant time); a channel
    // found in the map becomes the cached one.
    Dialtrove* find_channel(uint32_t in_handle) {
        return in_handle == m_recent_handle ? m_p_recent : find_registered(in_handle);
    }
    // The map's part of find_channel.
    Dialtrove* find_registered(uint32_t in_handle);
    // Releases and destroys every channel.
    void destroy_all_channels();
};

// Null while the library is not initialised.
extern PluginState* g_p_plugin_state;

}  // namespace dialtrove
