#include <gtest/gtest.h>

#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "child_process_impl.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

int run_tests_or_role(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child-role") == 0) return run_role(argc, argv);
#ifdef _WIN32
    // The list of cases is read by CTest's discovery, which splits lines at "\n" alone.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) _setmode(_fileno(stdout), _O_BINARY);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace test
}  // namespace dialtrove

int main(int argc, char** argv) { return dialtrove::test::run_tests_or_role(argc, argv); }
