// The doorbell: an abstract-namespace datagram socket "vantrell-<uid>-<name>". The binding
// vanishes with its holder, and only one socket can hold an address.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_objects.h"

namespace dialtrove {
namespace sys {

namespace {

const char kMailslotBase[] = "\\\\.\\mailslot\\";

// The abstract socket address of a doorbell path: a leading NUL, then "vantrell-<uid>-<name>".
socklen_t doorbell_address(const char* in_path, sockaddr_un* out_address) {
    const size_t base_length = sizeof kMailslotBase - 1;
    const char* name = std::strncmp(in_path, kMailslotBase, base_length) == 0 ? in_path + base_length : in_path;
    const std::string address = posix::user_prefix() + name;
    std::memset(out_address, 0, sizeof *out_address);
    out_address->sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof out_address->sun_path) return 0;
    std::memcpy(out_address->sun_path + 1, address.data(), address.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
}

// One unbound socket serves every knock of this process, so a knock is a single send.
int sender_socket() {
    static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}


}  // namespace

// ---- Doorbell --------------------------------------------------------------------------------

struct Doorbell {
    int fd = -1;
    uid_t owner_uid = 0;  // the user whose knocks count: the one the address is named after
};

Doorbell* create_doorbell(const char* in_path) {
    sockaddr_un address;
    const socklen_t address_length = doorbell_address(in_path, &address);
    if (address_length == 0) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // The sender's credentials come with each message, so that knocks of other users are ignored.
    const int enable = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &enable, sizeof enable) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0) {
        ::close(fd);  // EADDRINUSE: another socket holds this doorbell
        return nullptr;
    }
    auto* doorbell = new (std::nothrow) Doorbell;
    if (doorbell == nullptr) {
        ::close(fd);
        return nullptr;
    }
    doorbell->fd = fd;
    doorbell->owner_uid = getuid();
    return doorbell;
}

KnockResult knock_doorbell(const char* in_path) {
    sockaddr_un address;
    const socklen_t address_length = doorbell_address(in_path, &address);
    if (address_length == 0) return KnockResult::NoReader;
    const int fd = sender_socket();
    if (fd < 0) return KnockResult::WriteFailed;
    const char message[8] = {'k', 'n', 'o', 'c', 'k', 0, 0, 0};
    ssize_t sent;
    do {
        sent = sendto(fd, message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), address_length);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof message)) return KnockResult::Delivered;
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOENT)) return KnockResult::NoReader;
    // A full queue means the reader has knocks waiting already: this one adds nothing.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KnockResult::Delivered;
    return KnockResult::WriteFailed;
}

namespace {

// Knocks taken per system call: one call drains a usual queue.
constexpr unsigned kDrainBatch = 16;

// Room for one knock and the credentials that come with it.
struct KnockSlot {
    // A datagram longer than the buffer is cut and its rest discarded, so every message counts
    // as one, whatever its size.
    char buffer[8];
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
};

bool is_from_user(const msghdr& in_message, uid_t in_uid) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&in_message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&in_message), header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        if (credentials.uid == in_uid) return true;
    }
    return false;
}

// True when a message waits (or the doorbell cannot be read, which the drain then reports).
// A plain receive that only peeks is the cheapest question the system answers, and most polls
// find nothing.
bool may_have_knock(int in_fd) {
    char first;
    for (;;) {
        if (recv(in_fd, &first, sizeof first, MSG_DONTWAIT | MSG_PEEK) >= 0) return true;
        if (errno != EINTR) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

}  // namespace

int drain_doorbell(Doorbell* in_doorbell) {
    if (!may_have_knock(in_doorbell->fd)) return 0;
    KnockSlot slots[kDrainBatch];
    mmsghdr messages[kDrainBatch];
    int taken = 0;
    for (;;) {
        for (unsigned i = 0; i < kDrainBatch; ++i) {
            slots[i].io = iovec{slots[i].buffer, sizeof slots[i].buffer};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &slots[i].io;
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = slots[i].control;
            messages[i].msg_hdr.msg_controllen = sizeof slots[i].control;
        }
        const int received = recvmmsg(in_doorbell->fd, messages, kDrainBatch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return taken;
            return taken > 0 ? taken : -1;
        }
        for (int i = 0; i < received; ++i)
            if (is_from_user(messages[i].msg_hdr, in_doorbell->owner_uid)) ++taken;
        // A batch that was not filled emptied the queue.
        if (received < static_cast<int>(kDrainBatch)) return taken;
    }
}

void close_doorbell(Doorbell* in_doorbell) {
    ::close(in_doorbell->fd);
    delete in_doorbell;
}
}  // namespace sys
}  // namespace dialtrove
