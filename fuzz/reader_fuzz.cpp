// libFuzzer target: arbitrary bytes as a description document, through both readers: the parse
// that read_control_info runs on an open file, and the reader of every kind. Any crash, leak or
// undefined behaviour is a fault, and so is a document the reader of every kind accepts that
// does not come back the same through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dialtrove/control_info_file.h"

namespace {

// Writing what was read and reading it again must give the same entries: one grammar.
void check_round_trip(const std::vector<dialtrove::CtrlPlusInfo>& in_list) {
    if (in_list.empty()) return;
    std::vector<dialtrove::CtrlPlusInfo> again;
    std::string error;
    if (!dialtrove::read_control_plus_info_text(dialtrove::control_info_text(in_list), "rewritten", &again, &error))
        std::abort();
    if (again.size() != in_list.size()) std::abort();
    for (size_t i = 0; i < in_list.size(); ++i) {
        const auto& a = in_list[i];
        const auto& b = again[i];
        if (a.name != b.name || a.type != b.type || a.text != b.text) std::abort();
        if (std::memcmp(a.value.data(), b.value.data(), sizeof a.value) != 0 ||
            std::memcmp(a.min.data(), b.min.data(), sizeof a.min) != 0 ||
            std::memcmp(a.max.data(), b.max.data(), sizeof a.max) != 0)
            std::abort();
        const auto& m = a.meta;
        const auto& n = b.meta;
        if (m.label != n.label || m.group != n.group || m.unit != n.unit || m.description != n.description ||
            m.step != n.step || m.read_only != n.read_only || m.options.size() != n.options.size())
            std::abort();
        for (size_t j = 0; j < m.options.size(); ++j)
            if (m.options[j].name != n.options[j].name || m.options[j].value != n.options[j].value) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_data, size_t in_size) {
    const std::string text(reinterpret_cast<const char*>(in_data), in_size);
    std::istringstream document(text);
    std::vector<dialtrove::CtrlInfo> list;
    dialtrove::read_control_info_stream(document, &list);

    std::vector<dialtrove::CtrlPlusInfo> plus_list;
    std::string error;
    if (dialtrove::read_control_plus_info_text(text, "fuzzed", &plus_list, &error)) check_round_trip(plus_list);
    return 0;
}
