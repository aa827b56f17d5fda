// The built plugin loaded at run time, as a host loads it, with its exports looked up by
// their plain names. The declarations of ndtp.h give the function types.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dynamic_library.h"
#include "ndtp.h"

namespace dialtrove {
namespace test {

// Members are initialized in the order they are declared, so library has to stay first: each
// pointer below is looked up through it. decltype does not evaluate its operand, so naming an
// export here takes its type from the header without the test program having to link against that
// export.
struct LoadedPlugin {
    DynamicLibrary library{self_folder() + DIALTROVE_PLUGIN_FROM_TESTS};
    decltype(&ndtpInitLib) init_lib = library.function<decltype(&ndtpInitLib)>("ndtpInitLib");
    decltype(&ndtpTermLib) term_lib = library.function<decltype(&ndtpTermLib)>("ndtpTermLib");
    decltype(&ndtpCreateHandle) create_handle = library.function<decltype(&ndtpCreateHandle)>("ndtpCreateHandle");
    decltype(&ndtpDestroyHandle) destroy_handle = library.function<decltype(&ndtpDestroyHandle)>("ndtpDestroyHandle");
    decltype(&ndtpSetControls) set_controls = library.function<decltype(&ndtpSetControls)>("ndtpSetControls");
    decltype(&ndtpGetControls) get_controls = library.function<decltype(&ndtpGetControls)>("ndtpGetControls");
    decltype(&ndtpCheckControls) check_controls = library.function<decltype(&ndtpCheckControls)>("ndtpCheckControls");
    decltype(&ndtpCreateGetter) create_getter = library.function<decltype(&ndtpCreateGetter)>("ndtpCreateGetter");
    decltype(&ndtpFindGetter) find_getter = library.function<decltype(&ndtpFindGetter)>("ndtpFindGetter");
    decltype(&ndtpGetErrorString) get_error_string =
        library.function<decltype(&ndtpGetErrorString)>("ndtpGetErrorString");
    // Since 0.2.
    decltype(&ndtpReportControls) report_controls = library.function<decltype(&ndtpReportControls)>("ndtpReportControls");
    decltype(&ndtpGetReported) get_reported = library.function<decltype(&ndtpGetReported)>("ndtpGetReported");
    decltype(&ndtpSetReadOnly) set_read_only = library.function<decltype(&ndtpSetReadOnly)>("ndtpSetReadOnly");
    decltype(&ndtpUpdateControls) update_controls = library.function<decltype(&ndtpUpdateControls)>("ndtpUpdateControls");

    // True only when all fourteen lookups gave a non-null pointer. A new export needs its member
    // above and its name in this chain; if it is left out here, tests would call it without its
    // lookup having been checked.
    bool complete() const {
        return init_lib && term_lib && create_handle && destroy_handle && set_controls && get_controls &&
               check_controls && create_getter && find_getter && get_error_string && report_controls &&
               get_reported && set_read_only && update_controls;
    }
};

// The one loaded copy this test program shares.
inline LoadedPlugin& plugin() {
    // Loaded on the first call and kept until the program ends. Library state therefore carries
    // over from one test to the next, which is why ReportedExportsTest calls term_lib before
    // init_lib. A child process has its own copy.
    static LoadedPlugin loaded;
    return loaded;
}

// The fixture of the plugin's cases: the plugin loaded with every export, and the library's
// state ended before and after each case, so that no case sees another's channels. With
// in_start_library the state is started too (ndtpInitLib), as a host starts it.
class PluginTest : public ::testing::Test {
protected:
    explicit PluginTest(bool in_start_library = true) : m_start_library(in_start_library) {}

    void SetUp() override {
        ASSERT_TRUE(p.library.loaded()) << p.library.error();
        ASSERT_TRUE(p.complete());
        p.term_lib();
        if (m_start_library) ASSERT_EQ(p.init_lib(0), 0u);
    }
    void TearDown() override { p.term_lib(); }

    LoadedPlugin& p = plugin();

private:
    bool m_start_library;
};

}  // namespace test
}  // namespace dialtrove
