// The open description file with its JSON writer, and the pieces that the writers, the reader
// and the fuzz target share. Internal: keeps RapidJSON out of the public header.
#pragma once

#include <fstream>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>

#include "dialtrove.h"
#include "dialtrove_values.h"

namespace dialtrove {

// One heap object: the file, and the wrapper and writer made once the file is open. Both are
// empty until then, and present together afterwards. The members go in the reverse of their
// order: the writer before the wrapper it writes through, both before the file, whose stream
// flushes what it still buffers as it closes.
struct ControlInfoFile {
    using Wrapper = rapidjson::OStreamWrapper;
    using Writer = rapidjson::PrettyWriter<Wrapper>;

    ControlInfoFile() = default;
    ControlInfoFile(const ControlInfoFile&) = delete;
    ControlInfoFile& operator=(const ControlInfoFile&) = delete;

    std::ofstream m_ofs;
    std::optional<Wrapper> m_wrapper;
    std::optional<Writer> m_writer;
};

// Whether a channel name can stand as a file name in the library folder on every system: not
// empty, not "." or "..", free of separators, ':' and the other characters Windows forbids in
// file names, and not one of the names Windows keeps for its devices (CON, NUL, COM1, ...,
// also with an extension). One rule for both systems, so a name that works on one works on both.
// The name must also leave its registry key path whole: the store cuts longer paths, which
// would register two long names under one key.
bool is_channel_file_name(const char* in_name);

// The description file's full path for a channel name, as open_control_info builds it.
// False when the base folder is unknown or the path would exceed kMaxControlInfoPath.
bool control_info_path(const char* in_name, std::string* out_path);
constexpr size_t kMaxControlInfoPath = 259;
// kMaxControlInfoBytes (dialtrove.h): the largest description file read.

// Checks the channel name, builds its file's path and makes the two folders above the file.
bool prepare_control_info_file(const char* in_name, std::string* out_path);
// Registers in_path as channel in_name's file; true only when the store, read back, names it.
bool register_control_info(const char* in_name, const std::string& in_path);

// One kind of control as the description file names it: the library's kind table
// (dialtrove_values.h), whose count is the numbers in DEFAULT, MIN and MAX (1 for the scalar kinds,
// Text included).
using ControlKind = KindInfo;
// The kind of a type code, or null for a code the file has no name for.
inline const ControlKind* find_control_kind(uint32_t in_type) { return find_kind(in_type); }
inline bool is_scalar(const ControlKind& in_kind) { return in_kind.count == 1; }

// The scalar range test of Float and Int (has_range in dialtrove_values.h) on two numbers: it
// compares floats, so -0.0 counts as zero and NaN as a range.
inline bool has_range(float in_min, float in_max) { return in_min != 0.0f || in_max != 0.0f; }

// The registry subkey of a channel's registration, and the value that holds the path.
std::string control_info_subkey(const char* in_name);
extern const char* const g_cstr_control_info_value;  // "control_info"

// Parses one description document from in_stream and appends its controls to *out_list, as
// read_control_info parses the file's bytes (the fuzz target calls it).
bool read_control_info_stream(std::istream& in_stream, std::vector<CtrlInfo>* out_list);

// The whole document the writers write for a list, with the system's text line ends.
template <typename Entry>
std::string control_info_text(const std::vector<Entry>& in_list);

// read_control_plus_info_text (dialtrove.h) parses one description document of every kind; the
// fuzz target calls it directly.

// The path registered for channel in_name, when it names a file directly inside the library
// folder; false otherwise, with the reason in *out_error when that is not null.
bool registered_control_info_path(const char* in_name, std::string* out_path, std::string* out_error);

// Reads the description file at in_path into *out_text: only a regular file of at most
// kMaxControlInfoBytes (a FIFO or device is refused without waiting), a final link followed only
// when in_follow_link. On failure *out_error (when not null) is "cannot read description file
// '<path>': <reason>".
bool read_control_info_text(const std::string& in_path, bool in_follow_link, std::string* out_text,
                            std::string* out_error);
// Reads the file registered for channel in_name: registered_control_info_path, then
// read_control_info_text without following a link. *out_path gets the path.
bool read_registered_control_info(const char* in_name, std::string* out_path, std::string* out_text,
                                  std::string* out_error);

}  // namespace dialtrove
