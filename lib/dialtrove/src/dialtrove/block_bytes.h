// Numbers inside a control block, read and written byte-wise: a block in a segment need not be
// aligned for the number's type, and the layout is little-endian like every supported system.
#pragma once

#include <cstdint>
#include <cstring>

namespace dialtrove {

inline uint32_t read_u32(const uint8_t* in_bytes, uint64_t in_offset) {
    uint32_t value;
    std::memcpy(&value, in_bytes + in_offset, sizeof value);
    return value;
}

inline void write_u32(uint8_t* out_bytes, uint64_t in_offset, uint32_t in_value) {
    std::memcpy(out_bytes + in_offset, &in_value, sizeof in_value);
}

}  // namespace dialtrove
