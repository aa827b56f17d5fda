/*
 * Builds the documents, paths and values that the description tests compare against, and plants
 * the files and registrations they start from. File paths are put together from the expected_
 * helpers, while registrations go through RegStore under "Dialtrove\" plus the channel name.
 * DescriptionTest collects names through new_name and track, and TearDown walks that list, so a
 * name has to pass through one of the two for its traces to be removed.
 */
#include "description_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "test_support.h"

namespace dialtrove {
namespace test {

const char* const kCredit = "Dialtrove by Vantrell - https://vantrell.example";

std::string expected_file_path(const std::string& in_name) {
    return expected_library_folder() + expected_separator() + expected_file_stem(in_name) + ".json";
}

std::string read_file_bytes(const std::string& in_path) {
    std::ifstream file(in_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Looks at the entry itself without following links, so a link whose target is gone still counts
// as existing. A failed lookup gives false instead of an exception.
bool path_exists(const std::string& in_path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(in_path, error));
}

// With a line end of "\r\n", "a\nb" becomes "a\r\nb"; with "\n" the text comes back unchanged.
std::string with_line_ends(const std::string& in_text) {
    const std::string line_end = text_line_end();
    std::string result;
    for (char c : in_text) {
        if (c == '\n')
            result += line_end;
        else
            result += c;
    }
    return result;
}

std::string expected_document(const std::vector<std::string>& in_inputs) {
    std::string text = std::string("{\n    \"CREDIT\": \"") + kCredit +
                       "\",\n"
                       "    \"DESCRIPTION\": \"Dialtrove\",\n"
                       "    \"CATEGORIES\": [\n"
                       "        \"Parameter adjustment\"\n"
                       "    ],\n";
    if (in_inputs.empty()) {
        text += "    \"INPUTS\": []\n}";
    } else {
        text += "    \"INPUTS\": [\n";
        // A comma follows each object but the last: inputs A and B give "A,\nB\n". The document
        // ends at its closing brace, without a line end.
        for (size_t i = 0; i < in_inputs.size(); ++i) text += in_inputs[i] + (i + 1 < in_inputs.size() ? ",\n" : "\n");
        text += "    ]\n}";
    }
    return with_line_ends(text);
}

bool registered_path(const std::string& in_name, std::string* out_path) {
    RegStore store;
    store.init(("Dialtrove\\" + in_name).c_str());
    return store.get_string("control_info", out_path);
}

// The empty braces zero the whole slot first, which is what leaves the unlisted floats at zero.
// The list must not be longer than the slot.
ValueSlot slot(std::initializer_list<float> in_floats) {
    ValueSlot result{};
    size_t i = 0;
    for (float f : in_floats) result[i++] = f;
    return result;
}

// Bytes are laid down in memory order, so on a little-endian machine {0x00, 0x00, 0x80, 0x3f}
// makes the first float 1.0.
ValueSlot byte_slot(std::initializer_list<uint8_t> in_bytes) {
    ValueSlot result{};
    size_t i = 0;
    for (uint8_t b : in_bytes) reinterpret_cast<uint8_t*>(result.data())[i++] = b;
    return result;
}

CtrlPlusInfo plus(const std::string& in_name, uint32_t in_type, const ValueSlot& in_value, const ValueSlot& in_min,
                  const ValueSlot& in_max, const std::string& in_text) {
    CtrlPlusInfo entry;
    entry.name = in_name;
    entry.text = in_text;
    entry.type = in_type;
    entry.value = in_value;
    entry.min = in_min;
    entry.max = in_max;
    return entry;
}

ScratchFolder::ScratchFolder(const std::string& in_prefix)
    : m_path(std::filesystem::temp_directory_path() / unique_name(in_prefix)) {
    std::filesystem::create_directories(m_path);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string ScratchFolder::write(const std::string& in_name, const std::string& in_bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are
    // handed over before the path is returned.
    std::ofstream(file(in_name), std::ios::binary) << in_bytes;
    return file(in_name);
}

// GoogleTest runs this after a failed assertion too. Only the file at the expected path is
// removed; one registered elsewhere through register_path stays, and just its registration goes.
void DescriptionTest::TearDown() {
    for (const auto& name : m_names) {
        std::error_code error;
        std::filesystem::remove(expected_file_path(name), error);
        RegStore store;
        store.init(("Dialtrove\\" + name).c_str());
        store.delete_value("control_info");
        store.delete_value("control_info_cnt_korvash");
    }
}

std::string DescriptionTest::new_name(const std::string& in_prefix) { return track(unique_name(in_prefix)); }

std::string DescriptionTest::track(const std::string& in_name) {
    m_names.push_back(in_name);
    return m_names.back();
}

void DescriptionTest::register_document(const std::string& in_name, const std::string& in_bytes) {
    // An ofstream does not create missing folders, so the library folder has to exist before the
    // file is opened.
    std::filesystem::create_directories(expected_library_folder());
    const std::string path = expected_file_path(in_name);
    std::ofstream(path, std::ios::binary) << in_bytes;
    register_path(in_name, path);
}

void DescriptionTest::register_path(const std::string& in_name, const std::string& in_path) {
    RegStore store;
    store.init(("Dialtrove\\" + in_name).c_str());
    store.set_string("control_info", in_path);
}

}  // namespace test
}  // namespace dialtrove
