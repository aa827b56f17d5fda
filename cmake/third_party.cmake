# Dependencies come from Debian's packages. The Windows build cannot use the host's include
# folder as a whole (its C library headers would shadow mingw's), so header-only libraries are
# exposed through a folder that holds only a link to each of them.

set(DIALTROVE_HEADER_LINKS ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${DIALTROVE_HEADER_LINKS})

function(dialtrove_header_only_library target header_dir)
  get_filename_component(leaf ${header_dir} NAME)
  if(NOT EXISTS ${header_dir})
    message(FATAL_ERROR "${header_dir} is missing; install the Debian package that provides it")
  endif()
  if(NOT EXISTS ${DIALTROVE_HEADER_LINKS}/${leaf})
    file(CREATE_LINK ${header_dir} ${DIALTROVE_HEADER_LINKS}/${leaf} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${DIALTROVE_HEADER_LINKS})
endfunction()

dialtrove_header_only_library(dialtrove_rapidjson /usr/include/rapidjson)
dialtrove_header_only_library(dialtrove_cli11 /usr/include/CLI)
if(DIALTROVE_SERVE)
  # Boost.Beast and Boost.Asio, header-only.
  dialtrove_header_only_library(dialtrove_boost /usr/include/boost)
endif()

if(DIALTROVE_BUILD_TESTS)
  if(WIN32)
    # Debian ships GoogleTest's sources; the Windows build compiles them with mingw.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
