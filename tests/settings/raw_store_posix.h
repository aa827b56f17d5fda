// Where the Linux store keeps its database during a test run.
#pragma once

#include <string>

namespace dialtrove {
namespace test {

std::string run_folder();    // the run's private temporary folder
std::string store_folder();  // $XDG_CONFIG_HOME/Vantrell
std::string store_file();    // its registry.sqlite3

}  // namespace test
}  // namespace dialtrove
