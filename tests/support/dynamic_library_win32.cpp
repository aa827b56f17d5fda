#include <windows.h>

#include "dynamic_library.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

DynamicLibrary::DynamicLibrary(const std::string& in_path) {
    m_handle = LoadLibraryA(in_path.c_str());
    if (m_handle == nullptr) m_error = "LoadLibraryA failed, error " + std::to_string(GetLastError());
}

DynamicLibrary::~DynamicLibrary() { unload(); }

void DynamicLibrary::unload() {
    if (m_handle != nullptr) FreeLibrary(static_cast<HMODULE>(m_handle));
    m_handle = nullptr;
}

bool DynamicLibrary::is_in_process(const std::string& in_path) {
    const std::string file = in_path.substr(in_path.find_last_of("\\/") + 1);
    return GetModuleHandleA(file.c_str()) != nullptr;
}

void* DynamicLibrary::symbol(const char* in_name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), in_name));
}

std::string self_folder() {
    const std::string path = self_path();
    // Either separator ends the folder: "C:\t\run.exe" gives "C:\t\". With no separator, npos + 1
    // wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

}  // namespace test
}  // namespace dialtrove
