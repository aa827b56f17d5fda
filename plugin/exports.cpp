// The fourteen functions a host calls. Each checks its arguments in a fixed order, finds the
// channel and turns the channel's outcome into a result code. No C++ exception leaves them.
#include <cstring>
#include <memory>
#include <new>

#include "ndtp.h"
#include "platform/platform.h"
#include "plugin_state.h"

namespace dialtrove {
namespace {

constexpr uint32_t ErrorLibNotInitialized = NDTP_ERROR_LIB_NOT_INITIALIZED;
constexpr uint32_t ErrorHandleInvalid = NDTP_ERROR_HANDLE_INVALID;
constexpr uint32_t ErrorArgumentInvalid = NDTP_ERROR_ARGUMENT_INVALID;
constexpr uint32_t ErrorInitFailed = NDTP_ERROR_INIT_FAILED;
constexpr uint32_t ErrorAllocFailed = NDTP_ERROR_ALLOC_FAILED;
constexpr uint32_t ErrorHandleTaken = NDTP_ERROR_HANDLE_TAKEN;
constexpr uint32_t ErrorReadOnly = NDTP_ERROR_READ_ONLY;

static_assert(sizeof(NdtpControlRecord) == sizeof(ControlRecord), "one record layout for hosts and the channel");
static_assert(offsetof(NdtpControlRecord, slots.max) == offsetof(ControlRecord, slots.max), "one record layout");

const ControlRecord* as_records(const NdtpControlRecord* in_p_ary) {
    return reinterpret_cast<const ControlRecord*>(in_p_ary);
}
ControlRecord* as_records(NdtpControlRecord* in_p_ary) { return reinterpret_cast<ControlRecord*>(in_p_ary); }

// The checks the channel operations share, in their order; then the operation itself, whose
// true or false becomes 1 or 0 (an operation that has a code of its own gives it as a uint32_t).
template <typename Operation>
uint32_t run_channel_operation(uint32_t in_handle, const void* in_p_ary, Operation in_operation) {
    if (g_p_plugin_state == nullptr) return ErrorLibNotInitialized;
    if (in_handle == 0) return ErrorHandleInvalid;
    if (in_p_ary == nullptr) return ErrorArgumentInvalid;
    Dialtrove* channel = g_p_plugin_state->find_channel(in_handle);
    if (channel == nullptr) return ErrorHandleInvalid;
    try {
        return static_cast<uint32_t>(in_operation(*channel));
    } catch (...) {
        return 0;  // the raw operations allocate little; should one ever throw, it failed
    }
}

uint32_t init_lib() {
    if (g_p_plugin_state != nullptr) return 1;
    auto* state = new (std::nothrow) PluginState;
    if (state == nullptr) return ErrorAllocFailed;
    g_p_plugin_state = state;
    // Hosts have always seen this line when their process has a window: the search stays for
    // it, although nothing here uses the window.
    if (sys::process_has_window()) print_log("Found HWND !\n");
    return 0;
}

uint32_t create_handle(const char* in_name, uint32_t in_capacity, uint32_t* out_handle) {
    PluginState* state = g_p_plugin_state;
    if (state == nullptr) return ErrorLibNotInitialized;
    if (in_name == nullptr) return ErrorArgumentInvalid;
    const uint32_t handle = hash_string(in_name);
    const auto registered = state->m_handles.find(handle);
    if (registered != state->m_handles.end()) {
        // Another name whose hash collides must not be handed this channel: what it publishes
        // would land on the other name's segments.
        if (registered->second.name != in_name) return ErrorHandleTaken;
        if (out_handle != nullptr) *out_handle = handle;
        return 1;
    }
    std::unique_ptr<Dialtrove> channel(new (std::nothrow) Dialtrove);
    if (!channel) return ErrorAllocFailed;
    if (channel->init(in_name, in_capacity) < 0) return ErrorInitFailed;
    // Copying the name or growing the map may throw; then nothing is registered and the
    // channel is released.
    Dialtrove* made = channel.get();
    state->m_handles.emplace(handle, RegisteredChannel{std::move(channel), in_name});
    state->m_p_recent = made;
    state->m_recent_handle = handle;
    if (out_handle != nullptr) *out_handle = handle;
    return 0;
}

uint32_t destroy_handle(uint32_t in_handle) {
    PluginState* state = g_p_plugin_state;
    if (state == nullptr) return ErrorLibNotInitialized;
    // The cache forgets the handle even when it turns out not to be registered.
    if (in_handle == state->m_recent_handle) {
        state->m_recent_handle = 0;
        state->m_p_recent = nullptr;
    }
    const auto found = state->m_handles.find(in_handle);
    if (found == state->m_handles.end()) return ErrorHandleInvalid;
    // Released as it is destroyed with its entry.
    state->m_handles.erase(found);
    return 0;
}

void term_lib() {
    if (g_p_plugin_state == nullptr) return;
    g_p_plugin_state->destroy_all_channels();
    delete g_p_plugin_state;
    g_p_plugin_state = nullptr;
}

const char* error_text(uint32_t in_code) {
    switch (in_code) {
        case ErrorLibNotInitialized:
            return "Error: Lib is not initialized.";
        case ErrorHandleInvalid:
            return "Error: Handle is invalid.";
        case ErrorArgumentInvalid:
            return "Error: Argument is invalid.";
        case ErrorInitFailed:
            return "Error: Failed to initialize the object of Dialtrove.";
        case ErrorAllocFailed:
            return "Error: Failed to allocate the memory.";
        case ErrorHandleTaken:
            return "Error: Another channel name has the same handle.";
        case ErrorReadOnly:
            return "Error: The control is read-only.";
        default:
            return "Error: Unknown Code";
    }
}

}  // namespace
}  // namespace dialtrove

using namespace dialtrove;

extern "C" {

uint32_t ndtpInitLib(int32_t) {
    try {
        return init_lib();
    } catch (...) {
        return ErrorAllocFailed;
    }
}

void ndtpTermLib(void) {
    try {
        term_lib();
    } catch (...) {
        // Releasing channels throws nothing; this only keeps the boundary closed.
    }
}

uint32_t ndtpCreateHandle(const char* in_name, uint32_t capacity, uint32_t* out_handle) {
    try {
        return create_handle(in_name, capacity, out_handle);
    } catch (...) {
        // Copying the name or growing the map ran out of memory; nothing was registered.
        return ErrorAllocFailed;
    }
}

uint32_t ndtpDestroyHandle(uint32_t handle) {
    try {
        return destroy_handle(handle);
    } catch (...) {
        // Erasing from the map throws nothing; this only keeps the boundary closed.
        return ErrorHandleInvalid;
    }
}

uint32_t ndtpSetControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num) {
    return run_channel_operation(handle, in_p_ary,
                                 [&](Dialtrove& channel) { return channel.set_controls(as_records(in_p_ary), num); });
}

uint32_t ndtpCreateGetter(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num) {
    return run_channel_operation(handle, in_p_ary,
                                 [&](Dialtrove& channel) { return channel.create_getter(as_records(in_p_ary), num); });
}

uint32_t ndtpGetControls(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    return run_channel_operation(handle, out_p_ary, [&](Dialtrove& channel) {
        return channel.get_controls(as_records(out_p_ary), num, out_num);
    });
}

uint32_t ndtpCheckControls(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    return run_channel_operation(handle, out_p_ary, [&](Dialtrove& channel) {
        return channel.check_controls(as_records(out_p_ary), num, out_num);
    });
}

uint32_t ndtpFindGetter(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    return run_channel_operation(handle, out_p_ary, [&](Dialtrove& channel) {
        return channel.find_getter(as_records(out_p_ary), num, out_num);
    });
}

uint32_t ndtpReportControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num) {
    return run_channel_operation(handle, in_p_ary,
                                 [&](Dialtrove& channel) { return channel.report_controls(as_records(in_p_ary), num); });
}

uint32_t ndtpGetReported(uint32_t handle, NdtpControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    return run_channel_operation(handle, out_p_ary, [&](Dialtrove& channel) {
        return channel.get_reported(as_records(out_p_ary), num, out_num);
    });
}

uint32_t ndtpSetReadOnly(uint32_t handle, const char* in_name, uint32_t in_read_only) {
    return run_channel_operation(handle, in_name,
                                 [&](Dialtrove& channel) { return channel.set_read_only(in_name, in_read_only != 0); });
}

uint32_t ndtpUpdateControls(uint32_t handle, const NdtpControlRecord* in_p_ary, uint32_t num) {
    return run_channel_operation(handle, in_p_ary, [&](Dialtrove& channel) -> uint32_t {
        switch (channel.update_controls(as_records(in_p_ary), num)) {
            case Dialtrove::UpdateResult::Updated:
                return 1;
            case Dialtrove::UpdateResult::ReadOnly:
                return ErrorReadOnly;
            default:
                return 0;
        }
    });
}

void ndtpGetErrorString(uint32_t code, char* out_buf, uint32_t buf_size) {
    if (out_buf == nullptr || buf_size == 0) return;
    std::strncpy(out_buf, error_text(code), buf_size);
    out_buf[buf_size - 1] = '\0';
}

}  // extern "C"
