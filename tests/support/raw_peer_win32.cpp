/*
 * Reaches mailslots, named mappings and mutexes through Win32 calls alone, and makes a plain
 * window for the process. A segment is opened first; its mutex is then taken around reads of the
 * mapped bytes, and the destructor gives the handles back.
 */
#include <windows.h>

#include <vector>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

bool raw_send_doorbell_message(const std::string& in_name, size_t in_size) {
    const std::string path = "\\\\.\\mailslot\\" + in_name;
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Opening fails when no process holds a mailslot of this name, which is how a ring without a
    // holder becomes false.
    if (writer == INVALID_HANDLE_VALUE) return false;
    std::vector<char> message(in_size, 'x');
    DWORD written = 0;
    const BOOL ok = WriteFile(writer, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    CloseHandle(writer);
    return ok && written == in_size;
}

void raw_remove_dead_doorbell(const std::string&) {}

}  // namespace test
}  // namespace dialtrove

namespace dialtrove {
namespace test {

bool raw_create_top_level_window() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "dialtrove_test_window";
    // The result is not checked: on a second call the class is already registered, and the window
    // can still be made from it.
    RegisterClassA(&window_class);
    // Hidden: the search visits every top-level window, shown or not.
    return CreateWindowExA(0, window_class.lpszClassName, "dialtrove test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                           nullptr, nullptr, window_class.hInstance, nullptr) != nullptr;
}

struct RawSegment::Impl {
    HANDLE map = nullptr;
    HANDLE mutex = nullptr;
    uint8_t* view = nullptr;
    size_t size = 0;
};

// Each member is tested on its own, because an open that fails midway leaves the later ones null.
RawSegment::~RawSegment() {
    if (m_impl == nullptr) return;
    if (m_impl->view != nullptr) UnmapViewOfFile(m_impl->view);
    if (m_impl->mutex != nullptr) CloseHandle(m_impl->mutex);
    if (m_impl->map != nullptr) CloseHandle(m_impl->map);
    delete m_impl;
}

bool RawSegment::open(const std::string& in_name) {
    m_impl = new Impl;
    m_impl->map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, in_name.c_str());
    if (m_impl->map == nullptr) return false;
    // A length of 0 maps the view from the offset to the end of the mapping, so the size need not
    // be known beforehand.
    m_impl->view = static_cast<uint8_t*>(MapViewOfFile(m_impl->map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (m_impl->view == nullptr) return false;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(m_impl->view, &info, sizeof info) == 0) return false;
    // The region is counted in whole pages: with 4096-byte pages, a segment made with 5000 bytes
    // reports 8192.
    m_impl->size = info.RegionSize;
    // Not owned at creation; the library's mutex of that name exists and is opened.
    m_impl->mutex = CreateMutexA(nullptr, FALSE, (in_name + "_mutex").c_str());
    return m_impl->mutex != nullptr;
}

bool RawSegment::lock(uint32_t in_timeout_ms) {
    const DWORD result = WaitForSingleObject(m_impl->mutex, in_timeout_ms);
    // An abandoned mutex, whose owner thread ended without releasing it, is still granted to this
    // thread, so it counts as locked and needs unlock, called from the same thread.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void RawSegment::unlock() { ReleaseMutex(m_impl->mutex); }

uint8_t* RawSegment::bytes() const { return m_impl->view; }

size_t RawSegment::size() const { return m_impl->size; }

}  // namespace test
}  // namespace dialtrove
