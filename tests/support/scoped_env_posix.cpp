/*
 * Saves a variable's old value, sets or removes it, and restores that state on destruction.
 */
#include "scoped_env.h"

#include <stdlib.h>

namespace dialtrove {
namespace test {

ScopedEnv::ScopedEnv(const char* in_name, const char* in_value) : m_name(in_name) {
    const char* old = getenv(in_name);
    m_had = old != nullptr;
    // Copied before the change, since setenv or unsetenv may invalidate the pointer from getenv.
    if (m_had) m_old = old;
    if (in_value != nullptr)
        setenv(in_name, in_value, 1);
    else
        unsetenv(in_name);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace test
}  // namespace dialtrove
