// Shared pieces of the description-file tests: where a channel's file is expected, reading
// files whole, documents in the writer's layout, and a fixture that removes every file and
// registration its test made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "description_support.h"
#include "dialtrove.h"

namespace dialtrove {
namespace test {

// The expected full path of channel in_name's description file.
std::string expected_file_path(const std::string& in_name);

// The file's bytes, exactly as stored; empty when it cannot be read.
std::string read_file_bytes(const std::string& in_path);
bool path_exists(const std::string& in_path);

// in_text with every "\n" written as the line end of a text-mode file.
std::string with_line_ends(const std::string& in_text);

// The credit line every file carries.
extern const char* const kCredit;

// A whole document as the writer lays it out, around the given input objects (each written
// with its 8-space indentation and "\n" line ends, without a trailing comma), with the
// platform's line ends.
std::string expected_document(const std::vector<std::string>& in_inputs);

// The registered path of a channel's file, through the settings store; false when none.
bool registered_path(const std::string& in_name, std::string* out_path);

// A slot whose first floats are in_floats, the rest zero.
ValueSlot slot(std::initializer_list<float> in_floats);
// A slot whose first bytes are in_bytes, the rest zero.
ValueSlot byte_slot(std::initializer_list<uint8_t> in_bytes);
// A CtrlPlusInfo entry with the given fields.
CtrlPlusInfo plus(const std::string& in_name, uint32_t in_type, const ValueSlot& in_value, const ValueSlot& in_min = {},
                  const ValueSlot& in_max = {}, const std::string& in_text = "");

// A folder of this run in the system's temporary folder, named from in_prefix; removed with
// everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& in_prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path() const { return m_path.string(); }
    std::string file(const std::string& in_name) const { return (m_path / in_name).string(); }
    // Stores in_bytes as file in_name, byte for byte; returns its path.
    std::string write(const std::string& in_name, const std::string& in_bytes) const;

private:
    std::filesystem::path m_path;
};

class DescriptionTest : public ::testing::Test {
protected:
    void TearDown() override;

    // A channel name unique to this run; its file and registration are removed afterwards.
    std::string new_name(const std::string& in_prefix = "desc");
    // Makes a name of the caller's own subject to the same removal; returns it.
    std::string track(const std::string& in_name);

    // Stores in_bytes as the channel's file, byte for byte, and registers its path.
    void register_document(const std::string& in_name, const std::string& in_bytes);
    // Registers in_path for the channel without creating anything there.
    void register_path(const std::string& in_name, const std::string& in_path);

private:
    std::vector<std::string> m_names;
};

}  // namespace test
}  // namespace dialtrove
