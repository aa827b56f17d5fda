#include "scoped_env.h"

#include <windows.h>

#include <vector>

namespace dialtrove {
namespace test {

// The process's environment block, which CreateProcess hands to the programs a test starts.
ScopedEnv::ScopedEnv(const char* in_name, const char* in_value) : m_name(in_name) {
    const DWORD size = GetEnvironmentVariableA(in_name, nullptr, 0);
    m_had = size > 0;
    if (m_had) {
        std::vector<char> old(size);
        GetEnvironmentVariableA(in_name, old.data(), size);
        m_old = old.data();
    }
    SetEnvironmentVariableA(in_name, in_value);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableA(m_name.c_str(), m_had ? m_old.c_str() : nullptr); }

}  // namespace test
}  // namespace dialtrove
