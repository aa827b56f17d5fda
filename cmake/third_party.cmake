# Dependencies come from Debian's packages, found where they are installed: a header-only
# library by its CMake package where it has one (find_package), then by the folder that holds its
# main header (find_path), so that a build finds them under another prefix too (through
# CMAKE_PREFIX_PATH, or DIALTROVE_<NAME>_INCLUDE_DIR set to that folder). The headers are the
# same for every target, so a cross build looks for them on the build machine
# (NO_CMAKE_FIND_ROOT_PATH). The Windows build cannot use the folder that holds them as a whole:
# on Debian it is /usr/include, whose C library headers would shadow mingw's. So each library is
# exposed through a folder that holds only a link to it, in every build alike.

set(DIALTROVE_HEADER_LINKS ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${DIALTROVE_HEADER_LINKS})

# target: the interface library to make; name: the cache variable's part (RAPIDJSON makes
# DIALTROVE_RAPIDJSON_INCLUDE_DIR); header: the main header below the include folder, whose first
# folder is linked ("rapidjson/document.h" links rapidjson); the rest: folders the library's
# CMake package named, searched first.
function(dialtrove_header_only_library target name header)
  set(folder_variable DIALTROVE_${name}_INCLUDE_DIR)
  find_path(${folder_variable} ${header} HINTS ${ARGN} NO_CMAKE_FIND_ROOT_PATH
    DOC "The include folder that holds ${header}")
  if(NOT ${folder_variable})
    message(FATAL_ERROR "${header} is not found; install the Debian package that provides it, or set "
      "${folder_variable} to the include folder that holds it")
  endif()
  string(REGEX REPLACE "/.*" "" leaf ${header})
  set(link ${DIALTROVE_HEADER_LINKS}/${leaf})
  set(header_dir ${${folder_variable}}/${leaf})
  # A link left from another folder is made again.
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} linked)
    if(NOT linked STREQUAL header_dir)
      file(REMOVE ${link})
    endif()
  endif()
  if(NOT EXISTS ${link})
    file(CREATE_LINK ${header_dir} ${link} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${DIALTROVE_HEADER_LINKS})
endfunction()

# The include folders that a package's imported target names, in out_var.
function(dialtrove_package_include_dirs out_var target)
  set(dirs)
  if(TARGET ${target})
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT dirs)
      set(dirs)
    endif()
  endif()
  set(${out_var} ${dirs} PARENT_SCOPE)
endfunction()

find_package(RapidJSON CONFIG QUIET NO_CMAKE_FIND_ROOT_PATH)
dialtrove_header_only_library(dialtrove_rapidjson RAPIDJSON rapidjson/document.h ${RAPIDJSON_INCLUDE_DIRS}
  ${RapidJSON_INCLUDE_DIRS})

find_package(CLI11 CONFIG QUIET NO_CMAKE_FIND_ROOT_PATH)
dialtrove_package_include_dirs(cli11_dirs CLI11::CLI11)
dialtrove_header_only_library(dialtrove_cli11 CLI11 CLI/CLI.hpp ${cli11_dirs})

if(DIALTROVE_SERVE OR DIALTROVE_OSCQUERY)
  # Boost.Beast and Boost.Asio, header-only: the web base of serve and oscquery.
  find_package(Boost 1.70 CONFIG QUIET NO_CMAKE_FIND_ROOT_PATH)
  dialtrove_package_include_dirs(boost_dirs Boost::headers)
  dialtrove_header_only_library(dialtrove_boost BOOST boost/beast.hpp ${boost_dirs} ${Boost_INCLUDE_DIRS})
endif()

if(DIALTROVE_BUILD_TESTS)
  if(WIN32)
    # Debian ships GoogleTest's sources; the Windows build compiles them with mingw.
    set(DIALTROVE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder, for the Windows build")
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${DIALTROVE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
