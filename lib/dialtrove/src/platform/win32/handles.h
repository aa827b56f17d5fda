// How the Windows side passes kernel handles through the seam: each opaque type of
// platform.h (Mapping, Mutex, Doorbell) is the handle itself, cast.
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

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
