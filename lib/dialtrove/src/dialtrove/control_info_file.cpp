// Where a channel's description file lives, how it is opened for writing, and its
// registration: the registry names the file before any byte of the document is written.
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dialtrove/control_info_file.h"
#include "platform/platform.h"

namespace dialtrove {

const char* const g_cstr_control_info_value = "control_info";

namespace {

const char kMakerFolder[] = "Vantrell";
const char kLibraryFolder[] = "Dialtrove";
const char kFileExtension[] = ".json";

// Characters that Windows refuses in a file name, beside the control characters. The two
// separators are among them, so a name never reaches another folder.
const char kForbiddenCharacters[] = "<>:\"/\\|?*";

// Whether Windows takes the name for one of its devices (CON, NUL, COM1, ...) rather than a
// file. It judges the part before the first '.', without trailing blanks and whatever the
// case, so "nul" + ".json" is the null device: a write there "succeeds" and makes no file.
bool is_device_name(const char* in_name) {
    std::string base(in_name, std::strcspn(in_name, "."));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    // COM0 to COM9 and LPT0 to LPT9, and COM and LPT followed by a superscript one, two or
    // three, which Windows takes for digits. Those arrive as bytes, either in the single byte
    // the Windows code pages give them (0xB9, 0xB2, 0xB3) or in UTF-8 (C2 B9, C2 B2, C2 B3);
    // both are refused on both systems, so that a name means the same everywhere.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = base.substr(3);
    auto superscript = [](unsigned char in_byte) { return in_byte == 0xB9 || in_byte == 0xB2 || in_byte == 0xB3; };
    if (digit.size() == 1)
        return std::isdigit(static_cast<unsigned char>(digit[0])) || superscript(static_cast<unsigned char>(digit[0]));
    return digit.size() == 2 && static_cast<unsigned char>(digit[0]) == 0xC2 &&
           superscript(static_cast<unsigned char>(digit[1]));
}

}  // namespace

bool is_channel_file_name(const char* in_name) {
    if (in_name == nullptr || in_name[0] == '\0') return false;
    if (std::strcmp(in_name, ".") == 0 || std::strcmp(in_name, "..") == 0) return false;
    if (is_device_name(in_name)) return false;
    for (const char* p = in_name; *p != '\0'; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || std::strchr(kForbiddenCharacters, *p) != nullptr) return false;
    }
    const size_t key_path_length = std::strlen(g_cstr_base_reg_path) + control_info_subkey(in_name).size();
    return key_path_length <= static_cast<size_t>(RegStore::MaxNumKeyPath);
}

std::string control_info_subkey(const char* in_name) { return std::string(kLibraryFolder) + "\\" + in_name; }

bool control_info_path(const char* in_name, std::string* out_path) {
    std::string base;
    if (!sys::machine_data_folder(&base)) return false;
    const char separator = sys::path_separator();
    // Named so that the file and the registration fold case alike: one registration, one file.
    const std::string path = base + separator + kMakerFolder + separator + kLibraryFolder + separator +
                             sys::file_name_of_key_name(in_name) + kFileExtension;
    // Windows paths hold at most 259 characters (MAX_PATH less the terminating NUL); the same
    // limit holds on Linux so that both systems accept the same names.
    if (path.size() > kMaxControlInfoPath) return false;
    *out_path = path;
    return true;
}

bool is_valid_description_name(const char* name) { return is_channel_file_name(name); }

bool registered_control_info_path(const char* in_name, std::string* out_path, std::string* out_error) {
    auto refuse = [&](const std::string& in_reason) {
        if (out_error != nullptr) *out_error = in_reason;
        return false;
    };
    std::string own_path;
    if (!control_info_path(in_name, &own_path))
        return refuse("the description folder for channel '" + std::string(in_name) + "' cannot be found");
    std::string registered;
    RegStore pre_var;
    pre_var.init(control_info_subkey(in_name).c_str());
    const bool found = pre_var.get_string(g_cstr_control_info_value, &registered);
    pre_var.uninit();
    if (!found) return refuse("no description file is registered for channel '" + std::string(in_name) + "'");

    // Directly inside the library folder, and named as a description file is named: a
    // registration that points anywhere else (another folder, a device, a pipe) is not read.
    const char separator = sys::path_separator();
    const std::string folder = own_path.substr(0, own_path.rfind(separator) + 1);
    const std::string leaf = registered.size() > folder.size() ? registered.substr(folder.size()) : std::string();
    const size_t extension = std::strlen(kFileExtension);
    const bool inside = registered.size() > folder.size() &&
                        sys::same_file_name(registered.substr(0, folder.size()), folder) &&
                        leaf.find_first_of("/\\") == std::string::npos && leaf.size() > extension &&
                        leaf.compare(leaf.size() - extension, extension, kFileExtension) == 0 &&
                        is_channel_file_name(leaf.substr(0, leaf.size() - extension).c_str());
    if (!inside) {
        return refuse("the file registered for channel '" + std::string(in_name) + "' ('" + registered +
                      "') is not in the description folder '" + folder.substr(0, folder.size() - 1) + "'");
    }
    *out_path = registered;
    return true;
}

bool read_control_info_text(const std::string& in_path, bool in_follow_link, std::string* out_text,
                            std::string* out_error) {
    std::string reason;
    if (sys::read_regular_file(in_path.c_str(), in_follow_link, kMaxControlInfoBytes, out_text, &reason)) return true;
    if (out_error != nullptr) *out_error = "cannot read description file '" + in_path + "': " + reason;
    return false;
}

bool read_registered_control_info(const char* in_name, std::string* out_path, std::string* out_text,
                                  std::string* out_error) {
    return registered_control_info_path(in_name, out_path, out_error) &&
           read_control_info_text(*out_path, false, out_text, out_error);
}

bool prepare_control_info_file(const char* in_name, std::string* out_path) {
    std::string path;
    if (!is_channel_file_name(in_name) || !control_info_path(in_name, &path)) return false;

    // The length check above covers the whole path, so nothing is made for a refused name.
    const char separator = sys::path_separator();
    const size_t library_end = path.rfind(separator);
    const size_t maker_end = path.rfind(separator, library_end - 1);
    if (!sys::make_folder(path.substr(0, maker_end).c_str()) || !sys::make_folder(path.substr(0, library_end).c_str()))
        return false;
    *out_path = path;
    return true;
}

bool register_control_info(const char* in_name, const std::string& in_path) {
    // The store's writes report nothing (a damaged or unreachable store, a full disk), so the
    // registration is read back: only a store that now names this path has registered it.
    RegStore pre_var;
    pre_var.init(control_info_subkey(in_name).c_str());
    pre_var.set_string(g_cstr_control_info_value, in_path);
    std::string registered;
    const bool found = pre_var.get_string(g_cstr_control_info_value, &registered);
    pre_var.uninit();
    return found && registered == in_path;
}

ControlInfoFile* open_control_info(const char* name) {
    std::string path;
    if (!prepare_control_info_file(name, &path)) return nullptr;
    // An empty file takes the place of whatever was there (a file, a link, a FIFO) without
    // opening it, so the stream below opens a regular file of ours and never blocks or writes
    // through a link. A folder in the way fails here, before anything is registered.
    if (!sys::replace_file(path.c_str(), std::string(), nullptr)) return nullptr;

    std::unique_ptr<ControlInfoFile> p(new (std::nothrow) ControlInfoFile);
    if (p == nullptr) return nullptr;
    // Output only: created, or emptied when it exists. Text mode, so Windows ends lines in CR LF.
    p->m_ofs.open(path, std::ios::out);
    if (!p->m_ofs.is_open() || !register_control_info(name, path)) return nullptr;
    p->m_wrapper.emplace(p->m_ofs);
    p->m_writer.emplace(*p->m_wrapper);
    return p.release();
}

// The writer, its wrapper and then the file go with the object; closing the file flushes what
// the stream still buffers.
void close_control_info(ControlInfoFile* p) { delete p; }

}  // namespace dialtrove
