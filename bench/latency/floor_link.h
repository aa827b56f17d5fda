// The floor: the steps of one update done directly with the system's calls and nothing else.
// Per direction one shared block guarded by one named, process-shared mutex, and one doorbell:
//   Linux:   a robust process-shared pthread mutex in POSIX shared memory, one datagram on an
//            abstract-namespace socket; or (ShmFloorLink) a knock counter in the same shared
//            memory, the limit of a doorbell that needs no system call;
//   Windows: a named mutex, a paging-file mapping, one message into a mailslot.
// A send locks, copies the block from byte 128 to the end of the records the update carries into
// shared memory (what the library's set_controls copies), unlocks and rings; a poll takes one
// message and, when there was one, locks, copies the header and those records out and unlocks.
// Each side keeps its doorbell writer open.
#pragma once

#include <cstdint>
#include <string>

namespace dialtrove {
namespace bench {

struct FloorState;

class FloorLink {
public:
    static constexpr const char* kName = "floor";

    explicit FloorLink(uint32_t in_controls);
    ~FloorLink();
    FloorLink(const FloorLink&) = delete;
    FloorLink& operator=(const FloorLink&) = delete;

    bool open_controller(const std::string& in_name, uint32_t in_capacity);
    std::string peer_argument() const { return "-"; }
    bool open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string& in_argument);
    std::string ready_argument() const { return "-"; }
    // Controller, once the publisher is ready: opens its doorbell and lets the names go.
    bool connect(const std::string& in_ready_argument);

    bool send(uint32_t in_sequence);
    bool poll(uint32_t* out_sequence);
    bool answer();

    // One receive on the empty doorbell: the cost of an idle poll at the floor.
    bool empty_receive();

#ifndef _WIN32
    // Rings and polls through a knock counter in the shared memory instead of the socket.
    void use_counter_doorbell();
    // One acquire load of the counter: the cost of an idle poll with the counter.
    bool counter_changed();
#endif

private:
    FloorState* m_state;
};

#ifndef _WIN32
// The same locks and copies as FloorLink, with a knock counter in shared memory as doorbell:
// a send adds one (release order) after the unlock; a poll compares it (acquire order) with the
// count it saw last.
class ShmFloorLink : public FloorLink {
public:
    static constexpr const char* kName = "shmfloor";

    explicit ShmFloorLink(uint32_t in_controls) : FloorLink(in_controls) { use_counter_doorbell(); }
};
#endif

}  // namespace bench
}  // namespace dialtrove
