// Control records for the tests, built and read one way for both record types: the library's
// ControlRecord and the host interface's NdtpControlRecord, which share the 256-byte layout
// (name, type, then the value, min and max slots). A record is all zero but what it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "dialtrove.h"

namespace dialtrove {
namespace test {

// The kind codes are the same on both interfaces; Float is 10.
constexpr uint32_t kFloatKind = CtrlType::Float;

// A record named in_name (cut to the field), of kind in_type, whose first value float is
// in_value and whose range is in_min to in_max.
template <class Record = ControlRecord>
Record make_record(const std::string& in_name, uint32_t in_type, float in_value, float in_min = 0.0f,
                   float in_max = 0.0f) {
    Record record;
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.name, in_name.c_str(), sizeof record.name - 1);
    record.type = in_type;
    std::memcpy(record.slots.value, &in_value, sizeof in_value);
    std::memcpy(record.slots.min, &in_min, sizeof in_min);
    std::memcpy(record.slots.max, &in_max, sizeof in_max);
    return record;
}

template <class Record = ControlRecord>
Record float_record(const std::string& in_name, float in_value, float in_min = 0.0f, float in_max = 0.0f) {
    return make_record<Record>(in_name, kFloatKind, in_value, in_min, in_max);
}

// The first float of a record's value.
template <class Record>
float value_of(const Record& in_record) {
    float value;
    std::memcpy(&value, in_record.slots.value, sizeof value);
    return value;
}

}  // namespace test
}  // namespace dialtrove
