// Loads a shared library at run time, the way a host loads the plugin:
// dynamic_library_posix.cpp (dlopen) and dynamic_library_win32.cpp (LoadLibrary).
#pragma once

#include <string>

namespace dialtrove {
namespace test {

class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::string& in_path);
    ~DynamicLibrary();  // unloads it
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // The address of an exported function, or null.
    void* symbol(const char* in_name) const;
    // Why loading failed, as the system says it.
    const std::string& error() const { return m_error; }
    // Unloads it now (as the destructor would); harmless when not loaded.
    void unload();
    // True when the library at in_path is still in this process's memory, loaded by anyone;
    // loads nothing.
    static bool is_in_process(const std::string& in_path);

    template <typename Function>
    Function function(const char* in_name) const {
        return reinterpret_cast<Function>(symbol(in_name));
    }

private:
    void* m_handle = nullptr;
    std::string m_error;
};

// The folder that holds the running test program, with a trailing separator.
std::string self_folder();

}  // namespace test
}  // namespace dialtrove
