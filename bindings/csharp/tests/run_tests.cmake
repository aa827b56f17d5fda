# Builds the C# bindings, the two C# examples and the test program with mcs, and runs the test
# program with mono against the library of this build.
#
#   cmake -DMCS=<mcs> -DMONO=<mono> -DSOURCE_DIR=<source> -DWORK_DIR=<folder> -DLIBRARY_DIR=<folder
#         of libNativeDialtrovePlugin.so> -DTOOL=<dialtrove> -P run_tests.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required MCS MONO SOURCE_DIR WORK_DIR LIBRARY_DIR TOOL)
  if(NOT ${required} OR ${required} MATCHES "-NOTFOUND$")
    message(FATAL_ERROR "run_tests.cmake: ${required} is missing (Debian: mono-mcs, mono-runtime)")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/config" "${WORK_DIR}/data")
set(bindings "${SOURCE_DIR}/bindings/csharp/Dialtrove.cs")

# The examples are built from examples/ exactly as docs/bindings.md tells.
foreach(program publisher controller)
  execute_process(COMMAND "${MCS}" -nologo -warnaserror -out:${WORK_DIR}/${program}.exe
      "${SOURCE_DIR}/examples/csharp_${program}.cs" "${bindings}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mcs could not build examples/csharp_${program}.cs")
  endif()
endforeach()
execute_process(COMMAND "${MCS}" -nologo -warnaserror -out:${WORK_DIR}/BindingsTest.exe
    "${SOURCE_DIR}/bindings/csharp/tests/BindingsTest.cs" "${bindings}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mcs could not build bindings/csharp/tests/BindingsTest.cs")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    "LD_LIBRARY_PATH=${LIBRARY_DIR}"
    "DIALTROVE_TOOL=${TOOL}"
    "DIALTROVE_EXAMPLES_BIN=${WORK_DIR}"
    "DIALTROVE_SOURCE=${SOURCE_DIR}"
    "XDG_CONFIG_HOME=${WORK_DIR}/config"
    "XDG_DATA_HOME=${WORK_DIR}/data"
    "${MONO}" "${WORK_DIR}/BindingsTest.exe"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the C# bindings' tests failed (${status})")
endif()
