// An environment variable set for a while, for this process and the programs it starts
// (scoped_env_posix.cpp, scoped_env_win32.cpp).
#pragma once

#include <string>

namespace dialtrove {
namespace test {

// Sets an environment variable (or removes it, for null) while it lives; puts back what was
// there before, also when a test returns early.
class ScopedEnv {
public:
    ScopedEnv(const char* in_name, const char* in_value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace test
}  // namespace dialtrove
