#include <dlfcn.h>

#include "dynamic_library.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

DynamicLibrary::DynamicLibrary(const std::string& in_path) {
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call.
    m_handle = dlopen(in_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) m_error = dlerror();
}

DynamicLibrary::~DynamicLibrary() { unload(); }

void DynamicLibrary::unload() {
    if (m_handle != nullptr) dlclose(m_handle);
    m_handle = nullptr;
}

bool DynamicLibrary::is_in_process(const std::string& in_path) {
    void* handle = dlopen(in_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);  // the reference RTLD_NOLOAD took
    return true;
}

void* DynamicLibrary::symbol(const char* in_name) const {
    return m_handle == nullptr ? nullptr : dlsym(m_handle, in_name);
}

std::string self_folder() {
    const std::string path = self_path();
    return path.substr(0, path.find_last_of('/') + 1);
}

}  // namespace test
}  // namespace dialtrove
