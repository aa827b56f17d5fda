/*
 * Reads a channel's lowest and highest capacity through the library and returns the highest.
 */
#include "channel_list.h"

namespace dialtrove {
namespace tool {

uint32_t largest_capacity(const std::string& in_name) {
    uint32_t lowest = 0;
    uint32_t highest = 0;
    channel_capacity(in_name, &lowest, &highest);
    return highest;
}

}  // namespace tool
}  // namespace dialtrove
