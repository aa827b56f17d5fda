// A Windows segment that a peer made with only part of its memory committed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "dialutils.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kSegmentSize = 4 * kPage;

// Child: args name, committed pages. Makes the segment with SEC_RESERVE, commits the first
// pages through its own view and holds the segment until told.
DIALTROVE_CHILD_ROLE(reserving_peer) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, kSegmentSize,
                                    args.at(0).c_str());
    if (map == nullptr) return 1;
    void* view = MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) return 2;
    const DWORD committed = static_cast<DWORD>(std::stoul(args.at(1))) * kPage;
    if (committed > 0 && VirtualAlloc(view, committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) return 3;
    tell_parent("made");
    wait_for_parent();
    UnmapViewOfFile(view);
    CloseHandle(map);
    return 0;
}

}  // namespace

TEST(SegmentWin32Test, OnlyCommittedPagesCountAsMapped) {
    struct Case {
        const char* committed_pages;
        int result;
        uint64_t mapped;
    };
    // The peer commits part of the segment: under Wine a section whose every page was
    // committed through another view reads as only reserved in a new view, so no row commits
    // all of it.
    const Case cases[] = {
        {"0", -1, 0},  // nothing may be touched: the segment is not joined
        {"1", 0, kPage},
        {"3", 0, 3 * kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.committed_pages);
        const std::string name = unique_name("dt_reserved");
        ChildProcess peer("reserving_peer", {name, c.committed_pages});
        ASSERT_EQ(peer.read_line(), "made");
        for (const bool by_open : {false, true}) {
            SharedMemory segment;
            LogCapture log;
            EXPECT_EQ(by_open ? segment.open(name.c_str()) : segment.create(name.c_str(), kSegmentSize), c.result);
            EXPECT_EQ(segment.mapped_size(), c.mapped);
            if (c.result == 0) {
                EXPECT_TRUE(log.lines().empty());
                // Every byte counted as mapped can be read and written.
                uint8_t* bytes = segment.lock();
                ASSERT_NE(bytes, nullptr);
                bytes[c.mapped - 1] = 7;
                EXPECT_EQ(bytes[c.mapped - 1], 7);
                segment.unlock();
            } else {
                ASSERT_EQ(log.lines().size(), 1u);
                EXPECT_NE(log.lines()[0].find("MapViewOfFile Failed"), std::string::npos) << log.lines()[0];
            }
        }
        peer.send_line("bye");
        EXPECT_EQ(peer.wait(), 0);
    }
}
