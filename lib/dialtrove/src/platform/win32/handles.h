// How the Windows side owns and passes kernel handles. A Handle closes the handle it holds when
// it goes, on every path out of a function, as posix::Descriptor does for a descriptor; it is
// moved, never copied. Through the seam each opaque type of platform.h (Mapping, Mutex) is the
// handle itself, cast: the class above that opened it (SharedMemory) owns it and hands it back
// to the seam's close.
#pragma once

#include <windows.h>

namespace dialtrove {
namespace sys {
namespace win32 {

inline HANDLE as_handle(const void* in_object) { return const_cast<HANDLE>(in_object); }

template <typename T>
T* as_object(HANDLE in_handle) {
    return static_cast<T*>(in_handle);
}

// One open kernel handle. Windows marks a failed open with null (CreateFileMapping, CreateMutex)
// or with INVALID_HANDLE_VALUE (CreateFile, CreateMailslot): both hold nothing.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE in_handle) : m_handle(in_handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& io_other) noexcept : m_handle(io_other.release()) {}
    Handle& operator=(Handle&& io_other) noexcept {
        if (this != &io_other) reset(io_other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    // Hands the handle over without closing it.
    HANDLE release() {
        const HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    // Closes the handle held and keeps in_handle instead.
    void reset(HANDLE in_handle = nullptr) {
        if (valid()) CloseHandle(m_handle);
        m_handle = in_handle;
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
