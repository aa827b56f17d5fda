// The library-wide state behind the exports: the channels registered by handle, each owned by
// its entry from ndtpCreateHandle to ndtpDestroyHandle or ndtpTermLib, and a cache of the one
// used last. A host usually calls on one channel many times in a row, so most calls find their
// channel without a look into the map; the map and the cache are changed together, so the cache
// never points at a channel that is gone. One process-wide pointer owns the state between
// ndtpInitLib and ndtpTermLib; the exports take no lock (hosts call them from one thread).
#include "plugin_state.h"

namespace dialtrove {

PluginState* g_p_plugin_state = nullptr;

Dialtrove* PluginState::find_registered(uint32_t in_handle) {
    const auto found = m_handles.find(in_handle);
    if (found == m_handles.end()) return nullptr;
    // A host usually calls on one channel many times in a row: the next call finds it first.
    m_p_recent = found->second.channel.get();
    m_recent_handle = in_handle;
    return m_p_recent;
}

void PluginState::destroy_all_channels() {
    // Each channel is released as the map destroys it.
    m_handles.clear();
    m_p_recent = nullptr;
    m_recent_handle = 0;
}

}  // namespace dialtrove
