// One exchange between two processes through a shared segment and a doorbell:
//   exchange_demo listen NAME       holds the doorbell, waits for one knock, prints the value
//   exchange_demo send NAME VALUE   writes VALUE into the segment and knocks
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "dialutils.h"

using namespace dialtrove;

namespace {

// Both sides pass this size to create(), and send() uses it to bound its copy.
constexpr uint64_t kSegmentSize = 256;

// Returns 0 once a knock has been read and the value printed, 1 on a failure or when no knock
// came.
int listen(const std::string& name) {
    SharedMemory segment;
    Knocker doorbell;
    if (segment.create((name + "_segment").c_str(), kSegmentSize) != 0) return 1;
    // Only the listener calls create() on the doorbell; send() stops at init() and knocks.
    if (doorbell.init((name + "_knocker").c_str()) != 0 || doorbell.create() != 0) return 1;
    std::printf("listener: waiting on %s\n", doorbell.path());
    // Piped output is usually buffered, so a waiting parent process would otherwise not see this
    // line yet.
    std::fflush(stdout);
    // 1000 polls with 16 ms pauses give up after at least 16 s.
    for (int polls = 0; polls < 1000; ++polls) {
        if (doorbell.read_slot_once()) {
            const uint8_t* bytes = segment.lock();
            if (bytes == nullptr) return 1;
            // Printed before unlock() because bytes points into the segment itself. A knock found
            // by the first poll reports 0 polls.
            std::printf("listener: received \"%s\" after %d polls\n", reinterpret_cast<const char*>(bytes), polls);
            segment.unlock();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("listener: nothing arrived\n");
    return 1;
}

int send(const std::string& name, const std::string& value) {
    SharedMemory segment;
    Knocker doorbell;
    if (segment.create((name + "_segment").c_str(), kSegmentSize) != 0) return 1;
    if (doorbell.init((name + "_knocker").c_str()) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 1;
    // Copies at most 255 bytes; strncpy fills the remainder of those with zeros, so a shorter
    // value leaves no tail of an earlier one.
    std::strncpy(reinterpret_cast<char*>(bytes), value.c_str(), kSegmentSize - 1);
    segment.unlock();
    // Knocks only after the write and the unlock, so the listener finds the whole value.
    if (doorbell.knock() != 0) return 1;
    std::printf("sender: wrote \"%s\" and knocked\n", value.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) return listen(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "send") == 0) return send(argv[2], argv[3]);
    std::fprintf(stderr, "usage: exchange_demo listen NAME | exchange_demo send NAME VALUE\n");
    return 2;
}
