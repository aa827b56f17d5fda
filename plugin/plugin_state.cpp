#include "plugin_state.h"

namespace dialtrove {

PluginState* g_p_plugin_state = nullptr;

Dialtrove* PluginState::find_channel(uint32_t in_handle) {
    if (in_handle == m_recent_handle) return m_p_recent;
    const auto found = m_handles.find(in_handle);
    if (found == m_handles.end()) return nullptr;
    // A host usually calls on one channel many times in a row: the next call finds it first.
    m_p_recent = found->second.channel;
    m_recent_handle = in_handle;
    return m_p_recent;
}

void PluginState::destroy_all_channels() {
    for (auto& entry : m_handles) {
        entry.second.channel->release();
        delete entry.second.channel;
    }
    m_handles.clear();
    m_p_recent = nullptr;
    m_recent_handle = 0;
}

bool find_window_callback(sys::Window* in_window, void* in_param) {
    auto* param = static_cast<FindWindowParam*>(in_param);
    if (sys::window_process_id(in_window) != param->process_id) return true;
    print_log("Found HWND !\n");
    param->p_state->m_hwnd = in_window;
    return false;
}

}  // namespace dialtrove
