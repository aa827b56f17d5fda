// The Windows floor: per direction a paging-file mapping, a named mutex and a mailslot whose
// writer handle stays open. The mailslot is made with a read time-out of 0, so one ReadFile
// is the whole poll.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "bench_support.h"
#include "floor_link.h"

namespace dialtrove {
namespace bench {

namespace {

// answer() leaves these first bytes of the shared block alone, while poll() copies the block from
// its start.
constexpr size_t kHeaderSkip = 128;

struct Direction {
    std::string name;
    HANDLE map = nullptr;
    HANDLE mutex = nullptr;
    uint8_t* p_block = nullptr;

    std::string slot_path() const { return "\\\\.\\mailslot\\" + name; }
};

// Both processes call this with the same names, in either order: whoever comes first creates the
// mapping and the mutex, the other gets handles to the same objects. After a failure the handles
// already obtained stay in the struct for close_direction().
bool map_direction(Direction* io_direction, size_t in_block_size) {
    io_direction->map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           static_cast<DWORD>(in_block_size), io_direction->name.c_str());
    if (io_direction->map == nullptr) return false;
    io_direction->p_block = static_cast<uint8_t*>(MapViewOfFile(io_direction->map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Mappings and mutexes share one namespace in Windows, so the mutex needs a name of its own.
    // FALSE leaves it unowned at creation.
    io_direction->mutex = CreateMutexA(nullptr, FALSE, (io_direction->name + "_mutex").c_str());
    return io_direction->p_block != nullptr && io_direction->mutex != nullptr;
}

void close_direction(Direction* io_direction) {
    if (io_direction->p_block != nullptr) UnmapViewOfFile(io_direction->p_block);
    if (io_direction->map != nullptr) CloseHandle(io_direction->map);
    if (io_direction->mutex != nullptr) CloseHandle(io_direction->mutex);
}

void lock(const Direction& in_direction) { WaitForSingleObject(in_direction.mutex, INFINITE); }
void unlock(const Direction& in_direction) { ReleaseMutex(in_direction.mutex); }

}  // namespace

struct FloorState {
    Direction forward;  // written by this side
    Direction reverse;  // read by this side
    // CreateMailslotA and CreateFileA report failure with INVALID_HANDLE_VALUE, not null, hence a
    // different empty value than in Direction.
    HANDLE reader = INVALID_HANDLE_VALUE;
    HANDLE writer = INVALID_HANDLE_VALUE;
    size_t block_size = 0;
    uint32_t controls = 0;  // records an update carries
    size_t used_size = 0;   // the header and the records an update carries, as the library copies them
    uint8_t* p_local = nullptr;
};

FloorLink::FloorLink(uint32_t in_controls) : m_state(new FloorState) { m_state->controls = in_controls; }

FloorLink::~FloorLink() {
    FloorState& state = *m_state;
    close_direction(&state.forward);
    close_direction(&state.reverse);
    if (state.reader != INVALID_HANDLE_VALUE) CloseHandle(state.reader);
    if (state.writer != INVALID_HANDLE_VALUE) CloseHandle(state.writer);
    delete[] state.p_local;
    delete m_state;
}

namespace {

bool open_side(FloorState* io_state, const std::string& in_forward, const std::string& in_reverse,
               uint32_t in_capacity) {
    // One 256-byte header plus one 256-byte record per control: capacity 1024 gives 262400 bytes,
    // of which 64 controls use 16640.
    io_state->block_size = 256 * (size_t{in_capacity} + 1);
    io_state->p_local = new uint8_t[io_state->block_size]();
    io_state->used_size = 256 * (size_t{std::min(io_state->controls, in_capacity)} + 1);
    io_state->forward.name = in_forward;
    io_state->reverse.name = in_reverse;
    if (!map_direction(&io_state->forward, io_state->block_size) ||
        !map_direction(&io_state->reverse, io_state->block_size))
        return false;
    // Each side creates the mailslot it reads; the first 0 sets no limit on message size.
    io_state->reader = CreateMailslotA(io_state->reverse.slot_path().c_str(), 0, 0, nullptr);
    return io_state->reader != INVALID_HANDLE_VALUE;
}

// Succeeds only once the other side has created its mailslot, which fixes the order:
// open_controller(), then open_publisher(), then connect().
bool open_writer(FloorState* io_state) {
    io_state->writer = CreateFileA(io_state->forward.slot_path().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return io_state->writer != INVALID_HANDLE_VALUE;
}

}  // namespace

bool FloorLink::open_controller(const std::string& in_name, uint32_t in_capacity) {
    return open_side(m_state, in_name + "_a", in_name + "_b", in_capacity);
}

// The suffixes are swapped against open_controller(), so one side's forward is the other's
// reverse.
bool FloorLink::open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string&) {
    return open_side(m_state, in_name + "_b", in_name + "_a", in_capacity) && open_writer(m_state);
}

bool FloorLink::connect(const std::string&) { return open_writer(m_state); }

// The sequence goes into the first record, at byte 276 of the local copy, where poll() reads it
// back.
bool FloorLink::send(uint32_t in_sequence) {
    std::memcpy(m_state->p_local + 256 + 20, &in_sequence, sizeof in_sequence);
    return answer();
}

// Sends the local copy as it stands. After a poll() that is the update just received, so its
// sequence goes back unchanged.
bool FloorLink::answer() {
    FloorState& state = *m_state;
    lock(state.forward);
    std::memcpy(state.forward.p_block + kHeaderSkip, state.p_local + kHeaderSkip, state.used_size - kHeaderSkip);
    unlock(state.forward);
    // The content carries nothing; the message only signals that the block, written beforehand,
    // has new data.
    const char message[8] = {};
    DWORD written = 0;
    return WriteFile(state.writer, message, sizeof message, &written, nullptr) && written == sizeof message;
}

bool FloorLink::empty_receive() {
    char message[8];
    DWORD got = 0;
    return ReadFile(m_state->reader, message, sizeof message, &got, nullptr) && got > 0;
}

// Takes one message per call but reads the block's current state: after two sends without a poll
// between them, two polls both return the second sequence. Without a message, out_sequence stays
// untouched.
bool FloorLink::poll(uint32_t* out_sequence) {
    FloorState& state = *m_state;
    if (!empty_receive()) return false;
    lock(state.reverse);
    std::memcpy(state.p_local, state.reverse.p_block, state.used_size);
    unlock(state.reverse);
    std::memcpy(out_sequence, state.p_local + 256 + 20, sizeof *out_sequence);
    return true;
}

}  // namespace bench
}  // namespace dialtrove
