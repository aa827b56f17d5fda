// libFuzzer target: arbitrary bytes as a description document, through the same parse that
// read_control_info runs on an open file. Any crash, leak or undefined behaviour is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dialtrove/control_info_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_data, size_t in_size) {
    std::istringstream document(std::string(reinterpret_cast<const char*>(in_data), in_size));
    std::vector<dialtrove::CtrlInfo> list;
    dialtrove::read_control_info_stream(document, &list);
    return 0;
}
