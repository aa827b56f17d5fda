// What RegStore leaves in the registry, as Wine's own "reg query" shows it: an independent
// reader of the same hive.
#include <gtest/gtest.h>

#include <string>

#include "dialutils.h"
#include "raw_store.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// The output of "reg query HKCU\<key_path> /v <name>".
std::string reg_query(const std::string& in_key_path, const std::string& in_name) {
    auto reg = ChildProcess::program("C:\\windows\\system32\\reg.exe",
                                     {"query", "HKEY_CURRENT_USER\\" + in_key_path, "/v", in_name});
    if (!reg->started()) return "reg.exe did not start: system error " + std::to_string(reg->start_error());
    const std::string output = reg->read_all();
    reg->wait();
    return output;
}

// The type and data columns of the value's line ("    <name>    <type>    <data>").
std::string type_and_data(const std::string& in_output, const std::string& in_name) {
    const std::string head = "    " + in_name + "    ";
    const size_t start = in_output.find(head);
    if (start == std::string::npos) return "no line for " + in_name + " in: " + in_output;
    const size_t end = in_output.find('\n', start);
    return in_output.substr(start + head.size(), end == std::string::npos ? std::string::npos : end - start - head.size());
}

class RegQueryTest : public ::testing::Test {
protected:
    void SetUp() override { pre_var.init(subkey.c_str()); }
    void TearDown() override { raw_delete_tree("Software\\Vantrell\\" + subkey); }

    std::string subkey = unique_name("RegQueryTest");
    std::string key_path = "Software\\Vantrell\\" + subkey;
    RegStore pre_var;
};

}  // namespace

TEST_F(RegQueryTest, RegShowsTheTypesAndBytesWritten) {
    const std::string path = "C:\\ProgramData\\Vantrell\\Dialtrove\\abc.json";  // 42 characters
    pre_var.set_string("control_info", path);
    pre_var.set_string("empty", "");
    pre_var.set_bool("flag", true);
    pre_var.set_float("number", 1.5f);
    pre_var.set_int("count", -1);

    struct Case {
        const char* name;
        std::string shown;
    };
    const Case cases[] = {
        {"control_info", "REG_SZ    " + path},
        {"control_info_cnt_korvash", "REG_DWORD    0x2b"},  // its length and the NUL: 43
        {"empty_cnt_korvash", "REG_DWORD    0x1"},
        {"flag", "REG_BINARY    01"},
        {"number", "REG_BINARY    0000C03F"},
        {"count", "REG_DWORD    0xffffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type_and_data(reg_query(key_path, c.name), c.name), c.shown);
    }
    // An empty text is a REG_SZ of one NUL, which reg shows without data.
    EXPECT_EQ(type_and_data(reg_query(key_path, "empty"), "empty").substr(0, 6), "REG_SZ");
}
