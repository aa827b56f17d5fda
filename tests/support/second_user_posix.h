// A second user of the machine for the tests that need one (they run as root in CI): added
// with useradd for the lifetime of the object and removed again, and named objects that it
// makes in /dev/shm as another user would.
#pragma once

#include <sys/types.h>

#include <string>

namespace dialtrove {
namespace test {

class SecondUser {
public:
    SecondUser();
    ~SecondUser();
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool ready() const { return m_added; }
    const std::string& why_not() const { return m_why_not; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

    // Makes the shared-memory object in_object ("/name") of in_size bytes with mode in_mode as
    // this user, in a child process that ends at once; true when it exists now.
    bool make_object(const std::string& in_object, long in_size, mode_t in_mode) const;

private:
    std::string m_name;
    std::string m_why_not;
    bool m_added = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

}  // namespace test
}  // namespace dialtrove
