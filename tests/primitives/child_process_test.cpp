// The test programs' own child processes: a start that fails says why.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace dialtrove::test;

TEST(ChildProcessStart, AProgramThatCannotStartGivesTheSystemsErrorCode) {
#ifdef _WIN32
    // The folder exists and only the file is missing, because Windows reports a missing folder
    // with a different code, 3.
    const std::string missing = "C:\\windows\\system32\\" + unique_name("missing") + ".exe";
    const unsigned long not_found = 2;  // ERROR_FILE_NOT_FOUND
#else
    const std::string missing = "/nonexistent/" + unique_name("missing");
    const unsigned long not_found = 2;  // ENOENT
#endif
    // The object is returned even when the start fails, so the error can be read from it.
    auto child = ChildProcess::program(missing, {});
    EXPECT_FALSE(child->started());
    EXPECT_EQ(child->start_error(), not_found);

    // The counterpart: a successful start leaves the error at 0.
    ChildProcess self("exit_code", {"0"});
    ASSERT_TRUE(self.started()) << "system error " << self.start_error();
    EXPECT_EQ(self.start_error(), 0u);
    EXPECT_EQ(self.wait(), 0);
}

DIALTROVE_CHILD_ROLE(exit_code) { return std::stoi(args.at(0)); }
