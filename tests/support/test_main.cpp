#include <gtest/gtest.h>

#include <cstring>

#include "child_process_impl.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

int run_tests_or_role(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child-role") == 0) return run_role(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace test
}  // namespace dialtrove

int main(int argc, char** argv) { return dialtrove::test::run_tests_or_role(argc, argv); }
