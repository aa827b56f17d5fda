// A peer that uses the system's own calls instead of the library, to check what crosses
// between processes: raw_peer_win32.cpp and raw_peer_posix.cpp, and raw_peer.cpp for what a peer
// reads through them by the documented layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace test {

// Rings the doorbell of mailslot name in_name (the name without the "\\.\mailslot\" prefix):
// on Windows one message of in_size bytes; on Linux, whose doorbell is a counter, one knock
// (in_size has no meaning there). True when the ring reached a holder.
bool raw_send_doorbell_message(const std::string& in_name, size_t in_size);

// Removes what a holder of doorbell in_name left when it died without closing: on Linux its
// object, which otherwise waits for the next sweep; on Windows nothing, as a mailslot ends with
// its holder.
void raw_remove_dead_doorbell(const std::string& in_name);

// Makes a top-level window that this process owns, as a host with a user interface has one.
// False on a system without desktop windows.
bool raw_create_top_level_window();

// An existing segment joined by name as a foreign peer would join it: the mapping and its
// mutex (name + "_mutex") opened with the system's calls, following the documented names.
class RawSegment {
public:
    RawSegment() = default;
    ~RawSegment();  // leaves the segment
    RawSegment(const RawSegment&) = delete;
    RawSegment& operator=(const RawSegment&) = delete;

    // Joins the segment in_name that somebody made; false when there is none.
    bool open(const std::string& in_name);
    // Takes the segment's mutex, waiting at most in_timeout_ms; false when not obtained.
    bool lock(uint32_t in_timeout_ms = 2000);
    void unlock();
    // The mapped bytes and how many there are (the whole segment, as the system maps it).
    uint8_t* bytes() const;
    size_t size() const;

    struct Impl;

private:
    Impl* m_impl = nullptr;
};

// What a foreign peer reads of a channel's reported values (raw_peer.cpp), from the documented
// layout alone: the getter block's hint (u32 at 136, 0x52455054 while the publisher has the
// segment "NAME_reported"), then, under "NAME_reported_mutex", the block: data mark at 128,
// count at 132, sequence at 136, room at 140, `room` 256-byte records from 256, then `room` mark
// bytes (bit 0 read-only).
struct RawReport {
    bool hinted = false;         // the getter block's header says the publisher has the segment
    bool segment = false;        // the reported segment could be joined
    bool whole = false;          // its data mark is 0xF00DBEEF
    uint32_t data_mark = 0;
    uint32_t count = 0;
    uint32_t sequence = 0;
    uint32_t room = 0;
    std::vector<std::array<uint8_t, 256>> records;  // min(count, room) of them, when whole
    std::vector<uint8_t> marks;                     // room of them, when whole
};
// Reads channel in_channel's reported segment; false when the getter segment cannot be joined
// or locked (out says how far it got otherwise).
bool raw_read_reported(const std::string& in_channel, RawReport* out);

}  // namespace test
}  // namespace dialtrove
