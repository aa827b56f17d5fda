// The public face of the system layer's files and folders (dialutils.h).
#include "dialutils.h"
#include "platform/platform.h"

namespace dialtrove {

char path_separator() { return sys::path_separator(); }

bool user_data_folder(std::string* out_path) { return sys::user_data_folder(out_path); }

bool make_private_folders(const std::string& in_path) { return sys::make_private_folders(in_path); }

bool read_regular_file(const char* in_path, bool in_follow_link, uint64_t in_max_bytes, std::string* out_content,
                       std::string* out_reason) {
    return sys::read_regular_file(in_path, in_follow_link, in_max_bytes, out_content, out_reason);
}

}  // namespace dialtrove
