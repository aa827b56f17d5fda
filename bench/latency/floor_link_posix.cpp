// The Linux floor: POSIX shared memory holding a robust process-shared mutex and the block,
// and an abstract-namespace datagram socket as the doorbell, or a knock counter beside the
// mutex.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "bench_support.h"
#include "floor_link.h"

namespace dialtrove {
namespace bench {

namespace {

// The mutex has a page of its own, so the block starts page-aligned, as a mapping does.
constexpr size_t kMutexRoom = 4096;
// A send leaves the first 128 bytes of the shared block alone, so they keep the zeros the new
// object was created with, and a poll copies those zeros out.
constexpr size_t kHeaderSkip = 128;
// The knock counter sits in the mutex's page, on a cache line of its own.
constexpr size_t kCounterOffset = 128;

// One way of the link: the shared object's mapping and the socket address that is rung for it.
// Offsets in the mapping are the mutex at 0, the counter at 128 and the block at 4096.
struct Direction {
    std::string object;  // shared-memory name
    sockaddr_un address{};
    socklen_t address_length = 0;
    uint8_t* p_view = nullptr;
    size_t view_size = 0;

    pthread_mutex_t* mutex() const { return reinterpret_cast<pthread_mutex_t*>(p_view); }
    uint64_t* counter() const { return reinterpret_cast<uint64_t*>(p_view + kCounterOffset); }
    uint8_t* block() const { return p_view + kMutexRoom; }
};

void name_direction(Direction* out_direction, const std::string& in_name) {
    out_direction->object = "/" + in_name;
    out_direction->address.sun_family = AF_UNIX;
    // Byte 0 of sun_path stays zero, which puts the name in the abstract namespace, so no socket
    // file is left to remove.
    std::memcpy(out_direction->address.sun_path + 1, in_name.data(), in_name.size());
    // Every byte within the length belongs to an abstract name, so the length stops at the last
    // character. A 10-character name gives the offset of sun_path plus 11.
    out_direction->address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + in_name.size());
}

// Maps one direction. The creating side must finish first, because the opening side neither sizes
// the object nor initialises the mutex. O_EXCL makes creation fail if the name already exists.
bool map_direction(Direction* io_direction, size_t in_block_size, bool in_create) {
    io_direction->view_size = kMutexRoom + in_block_size;
    const int flags = in_create ? O_RDWR | O_CREAT | O_EXCL : O_RDWR;
    const int fd = shm_open(io_direction->object.c_str(), flags, 0600);
    if (fd < 0) return false;
    // Growing a new object fills it with zeros, so the knock counter starts at 0, equal to the
    // initial value of seen.
    if (in_create && ftruncate(fd, static_cast<off_t>(io_direction->view_size)) != 0) {
        close(fd);
        return false;
    }
    void* view = mmap(nullptr, io_direction->view_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (view == MAP_FAILED) return false;
    io_direction->p_view = static_cast<uint8_t*>(view);
    if (!in_create) return true;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(io_direction->mutex(), &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

void lock(const Direction& in_direction) {
    // EOWNERDEAD means the previous owner died holding the mutex and this caller now has it.
    // Without the consistent call, the next unlock would make the mutex permanently unusable.
    if (pthread_mutex_lock(in_direction.mutex()) == EOWNERDEAD) pthread_mutex_consistent(in_direction.mutex());
}

void unlock(const Direction& in_direction) { pthread_mutex_unlock(in_direction.mutex()); }

}  // namespace

struct FloorState {
    Direction forward;  // written by this side
    Direction reverse;  // read by this side
    int reader_fd = -1;
    int writer_fd = -1;
    size_t block_size = 0;
    uint32_t controls = 0;  // records an update carries
    size_t used_size = 0;   // the header and the records an update carries, as the library copies them
    uint8_t* p_local = nullptr;  // this side's block: what it sends, or what it received
    bool unlink_pending = false;
    bool counter_doorbell = false;
    uint64_t seen = 0;  // the reverse counter at the last poll
};

FloorLink::FloorLink(uint32_t in_controls) : m_state(new FloorState) { m_state->controls = in_controls; }

FloorLink::~FloorLink() {
    FloorState& state = *m_state;
    if (state.unlink_pending) {
        shm_unlink(state.forward.object.c_str());
        shm_unlink(state.reverse.object.c_str());
    }
    for (Direction* direction : {&state.forward, &state.reverse})
        if (direction->p_view != nullptr) munmap(direction->p_view, direction->view_size);
    if (state.reader_fd >= 0) close(state.reader_fd);
    if (state.writer_fd >= 0) close(state.writer_fd);
    delete[] state.p_local;
    delete m_state;
}

namespace {

bool open_sockets(FloorState* io_state) {
    // The reader is bound to this side's reverse address, which is the peer's forward address. The
    // writer stays unbound and names its target on each send.
    io_state->reader_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    io_state->writer_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return io_state->reader_fd >= 0 && io_state->writer_fd >= 0 &&
           bind(io_state->reader_fd, reinterpret_cast<const sockaddr*>(&io_state->reverse.address),
                io_state->reverse.address_length) == 0;
}

// Sizes the zeroed local block at 256 bytes of header plus 256 per record. Capacity 64 gives 16640
// bytes; with 8 controls used_size is 2304. The minimum keeps each copy inside the block when
// controls exceed the capacity.
void prepare_local(FloorState* io_state, uint32_t in_capacity) {
    io_state->block_size = 256 * (size_t{in_capacity} + 1);
    io_state->p_local = new uint8_t[io_state->block_size]();
    io_state->used_size = 256 * (size_t{std::min(io_state->controls, in_capacity)} + 1);
}

}  // namespace

bool FloorLink::open_controller(const std::string& in_name, uint32_t in_capacity) {
    FloorState& state = *m_state;
    prepare_local(&state, in_capacity);
    name_direction(&state.forward, in_name + "_a");
    name_direction(&state.reverse, in_name + "_b");
    // Set before mapping, so that the destructor also removes the names when a later step fails.
    state.unlink_pending = true;
    return map_direction(&state.forward, state.block_size, true) &&
           map_direction(&state.reverse, state.block_size, true) && (state.counter_doorbell || open_sockets(&state));
}

bool FloorLink::open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string&) {
    FloorState& state = *m_state;
    prepare_local(&state, in_capacity);
    // The suffixes are swapped against open_controller, so what one side writes is what the other
    // reads.
    name_direction(&state.forward, in_name + "_b");
    name_direction(&state.reverse, in_name + "_a");
    return map_direction(&state.forward, state.block_size, false) &&
           map_direction(&state.reverse, state.block_size, false) && (state.counter_doorbell || open_sockets(&state));
}

bool FloorLink::connect(const std::string&) {
    // Both sides have mapped both blocks: the names are no longer needed.
    shm_unlink(m_state->forward.object.c_str());
    shm_unlink(m_state->reverse.object.c_str());
    m_state->unlink_pending = false;
    return true;
}

bool FloorLink::send(uint32_t in_sequence) {
    // The sequence number lies 20 bytes into the first record, where poll reads it back.
    std::memcpy(m_state->p_local + 256 + 20, &in_sequence, sizeof in_sequence);
    return answer();
}

// Sends the local block as it stands. After a poll that is the block just received, so the same
// sequence number goes back.
bool FloorLink::answer() {
    FloorState& state = *m_state;
    lock(state.forward);
    std::memcpy(state.forward.block() + kHeaderSkip, state.p_local + kHeaderSkip, state.used_size - kHeaderSkip);
    unlock(state.forward);
    if (state.counter_doorbell) {
        // Ringing after the unlock keeps the woken side from meeting a held mutex.
        __atomic_fetch_add(state.forward.counter(), 1, __ATOMIC_RELEASE);
        return true;
    }
    const char message[8] = {};
    // MSG_DONTWAIT makes a full queue return false at once instead of blocking; the block has been
    // written by then.
    return sendto(state.writer_fd, message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&state.forward.address), state.forward.address_length) ==
           static_cast<ssize_t>(sizeof message);
}

bool FloorLink::empty_receive() {
    char message[8];
    return recv(m_state->reader_fd, message, sizeof message, MSG_DONTWAIT) > 0;
}

// Has to be called before either open function, which then skips the sockets.
void FloorLink::use_counter_doorbell() { m_state->counter_doorbell = true; }

bool FloorLink::counter_changed() {
    const uint64_t count = __atomic_load_n(m_state->reverse.counter(), __ATOMIC_ACQUIRE);
    if (count == m_state->seen) return false;
    // Several knocks collapse into one: with seen at 4 and the counter at 7, one call returns true
    // and the next false. The socket instead delivers one message per knock.
    m_state->seen = count;
    return true;
}

bool FloorLink::poll(uint32_t* out_sequence) {
    FloorState& state = *m_state;
    if (!(state.counter_doorbell ? counter_changed() : empty_receive())) return false;
    lock(state.reverse);
    std::memcpy(state.p_local, state.reverse.block(), state.used_size);
    unlock(state.reverse);
    std::memcpy(out_sequence, state.p_local + 256 + 20, sizeof *out_sequence);
    return true;
}

}  // namespace bench
}  // namespace dialtrove
