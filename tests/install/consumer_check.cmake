# Checks an installed Dialtrove as another project sees it: the layout of the prefix, the
# tool's version, and examples/consumer configured, built and run against the prefix, once
# with find_package and once with pkg-config; from a Linux build folder also with Dialtrove's
# sources added by add_subdirectory. Everything happens in a temporary folder that is removed at
# the end, also when a step fails.
#
#   cmake -DSOURCE_DIR=<source> -DSYSTEM=<linux|windows> -DVERSION=<x.y.z>
#         (-DBUILD_DIR=<build folder to install> | -DARCHIVE=<.tar.gz, .zip or .deb>)
#         [-DGENERATOR=Ninja -DMAKE_PROGRAM=...] [-DC_COMPILER=... -DCXX_COMPILER=...]
#         [-DTOOLCHAIN=<file> -DEMULATOR=<wine>] -P consumer_check.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE_DIR SYSTEM VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "consumer_check.cmake: give -D${required}=...")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

# The folder: below the system's temporary folder, named after this run.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp_root "$ENV{TMPDIR}")
else()
  set(temp_root /tmp)
endif()
string(TIMESTAMP stamp "%Y%m%d%H%M%S")
string(RANDOM LENGTH 8 ALPHABET "abcdefghijklmnopqrstuvwxyz0123456789" random)
set(work "${temp_root}/dialtrove-consumer-${stamp}-${random}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

set(failure "")
# Runs a command in the folder; on failure records why (with its output) in `failure`.
function(step what)
  if(failure)
    return()
  endif()
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(last_output "${out}" PARENT_SCOPE)
  if(NOT status EQUAL 0)
    set(failure "${what} failed (${status}):\n  ${ARGN}\n${out}" PARENT_SCOPE)
  else()
    message(STATUS "${what}: ok")
  endif()
endfunction()

function(expect what condition_text)
  if(failure)
    return()
  endif()
  if(${ARGN})
    message(STATUS "${what}: ok")
  else()
    set(failure "${what}: ${condition_text}" PARENT_SCOPE)
  endif()
endfunction()

# ---- The prefix --------------------------------------------------------------------------
set(prefix "${work}/prefix")
if(DEFINED BUILD_DIR)
  step("install ${BUILD_DIR}" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
elseif(ARCHIVE MATCHES "\\.deb$")
  # The package's files as dpkg would place them below /usr.
  step("unpack ${ARCHIVE}" dpkg-deb -x "${ARCHIVE}" "${work}/root")
  set(prefix "${work}/root/usr")
elseif(DEFINED ARCHIVE)
  # The archives hold one folder named after the package: that folder is the prefix.
  file(MAKE_DIRECTORY "${work}/unpack")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${work}/unpack"
    RESULT_VARIABLE status)
  file(GLOB top LIST_DIRECTORIES true "${work}/unpack/*")
  list(LENGTH top top_count)
  expect("unpack ${ARCHIVE}" "expected one top folder, found [${top}]" status EQUAL 0 AND top_count EQUAL 1)
  set(prefix "${top}")
else()
  message(FATAL_ERROR "consumer_check.cmake: give -DBUILD_DIR=... or -DARCHIVE=...")
endif()

if(SYSTEM STREQUAL "windows")
  set(expected_files
    bin/NativeDialtrovePlugin.dll bin/dialtrove.exe lib/NativeDialtrovePlugin.dll.a
    lib/NativeDialtrovePlugin.def lib/libdialtrove.a LICENSE README.md docs/hosts.md docs/editor.png docs/bindings.md
    bindings/python/pyproject.toml bindings/python/src/dialtrove/__init__.py bindings/csharp/Dialtrove.cs)
  set(tool "${prefix}/bin/dialtrove.exe")
else()
  set(expected_files
    lib/libNativeDialtrovePlugin.so lib/libNativeDialtrovePlugin.so.${major}
    lib/libNativeDialtrovePlugin.so.${VERSION} lib/libdialtrove.a bin/dialtrove
    share/doc/dialtrove/LICENSE share/doc/dialtrove/copyright share/doc/dialtrove/README.md
    share/doc/dialtrove/docs/hosts.md share/doc/dialtrove/docs/editor.png
    share/man/man1/dialtrove.1.gz share/bash-completion/completions/dialtrove share/doc/dialtrove/docs/bindings.md
    share/dialtrove/bindings/python/pyproject.toml share/dialtrove/bindings/python/src/dialtrove/__init__.py
    share/dialtrove/bindings/csharp/Dialtrove.cs)
  set(tool "${prefix}/bin/dialtrove")
endif()
list(APPEND expected_files include/ndtp.h include/ndtp_version.h include/dialtrove.h include/dialutils.h include/dialtrove_editor.h
  lib/cmake/Dialtrove/DialtroveConfig.cmake lib/cmake/Dialtrove/DialtroveConfigVersion.cmake
  lib/cmake/Dialtrove/DialtroveTargets.cmake lib/pkgconfig/dialtrove.pc lib/pkgconfig/dialtrove-plugin.pc)
set(missing "")
foreach(file IN LISTS expected_files)
  if(NOT EXISTS "${prefix}/${file}")
    list(APPEND missing ${file})
  endif()
endforeach()
expect("installed files" "missing from ${prefix}: ${missing}" NOT missing)

if(SYSTEM STREQUAL "linux" AND NOT failure)
  # The manual page is compressed and reads back whole; the licence is also where Debian looks
  # for it, in its machine-readable form, with every line of LICENSE's text.
  find_program(gzip NAMES gzip)
  expect("gzip" "not found" gzip)
  step("the compressed manual page" ${gzip} -t "${prefix}/share/man/man1/dialtrove.1.gz")
  step("the manual page unpacked" ${gzip} -dc "${prefix}/share/man/man1/dialtrove.1.gz")
  expect("the manual page's title" "the page begins '${last_output}'" last_output MATCHES "\n\.TH DIALTROVE 1 ")
  file(READ "${prefix}/share/doc/dialtrove/copyright" copyright)
  file(STRINGS "${SOURCE_DIR}/LICENSE" license_lines REGEX "[A-Za-z]")
  list(GET license_lines -1 last_license_line)
  string(STRIP "${last_license_line}" last_license_line)
  expect("copyright" "not in the machine-readable form: ${copyright}"
    copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n.*\nFiles: \\*\nCopyright: [^\n]+\nLicense: Expat\n ")
  string(FIND "${copyright}" "${last_license_line}" at)
  expect("copyright carries the licence" "'${last_license_line}' is missing" NOT at EQUAL -1)
endif()

if(SYSTEM STREQUAL "linux" AND NOT failure)
  # Hosts link the name with the major version in it; the link chain leads to the real file.
  set(dev_link "")
  set(soname_link "")
  if(IS_SYMLINK "${prefix}/lib/libNativeDialtrovePlugin.so")
    file(READ_SYMLINK "${prefix}/lib/libNativeDialtrovePlugin.so" dev_link)
  endif()
  if(IS_SYMLINK "${prefix}/lib/libNativeDialtrovePlugin.so.${major}")
    file(READ_SYMLINK "${prefix}/lib/libNativeDialtrovePlugin.so.${major}" soname_link)
  endif()
  expect("library links" "libNativeDialtrovePlugin.so -> ${dev_link}, .so.${major} -> ${soname_link}"
    dev_link STREQUAL "libNativeDialtrovePlugin.so.${major}" AND
    soname_link STREQUAL "libNativeDialtrovePlugin.so.${VERSION}")
  find_program(objdump NAMES objdump)
  expect("objdump" "not found" objdump)
  step("objdump the library" ${objdump} -p "${prefix}/lib/libNativeDialtrovePlugin.so.${VERSION}")
  string(REGEX MATCH "SONAME +[^\n]+" soname "${last_output}")
  expect("SONAME" "found '${soname}'" soname MATCHES "SONAME +libNativeDialtrovePlugin\\.so\\.${major}$")
endif()

# The bindings from the prefix find the prefix's library as a loader does: Python through the
# system's loader, a C# program built with mcs by the unversioned name libNativeDialtrovePlugin.so.
if(SYSTEM STREQUAL "linux" AND NOT failure)
  set(loader_env --unset=DIALTROVE_LIBRARY "LD_LIBRARY_PATH=${prefix}/lib" "XDG_CONFIG_HOME=${work}/config"
    "XDG_DATA_HOME=${work}/data")
  find_program(python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(python)
    step("the Python bindings load the library" ${CMAKE_COMMAND} -E env ${loader_env}
      "PYTHONPATH=${prefix}/share/dialtrove/bindings/python/src" PYTHONDONTWRITEBYTECODE=1 ${python} -c
      "import dialtrove\nwith dialtrove.Controller('consumer_probe'): print(dialtrove.library_path())")
    string(STRIP "${last_output}" loaded)
    expect("Python bindings' library" "loaded '${loaded}'" loaded STREQUAL "libNativeDialtrovePlugin.so.0")
  endif()
  find_program(mcs NAMES mcs)
  find_program(mono NAMES mono)
  if(mcs AND mono)
    file(WRITE "${work}/probe.cs" "static class Probe { static void Main() { using (new Dialtrove.Controller(\"consumer_probe\")) { } System.Console.WriteLine(\"loaded\"); } }\n")
    step("build a C# program with the installed Dialtrove.cs" ${mcs} -nologo -out:${work}/probe.exe "${work}/probe.cs"
      "${prefix}/share/dialtrove/bindings/csharp/Dialtrove.cs")
    step("the C# bindings load libNativeDialtrovePlugin.so" ${CMAKE_COMMAND} -E env ${loader_env} ${mono} "${work}/probe.exe")
  endif()
endif()

set(version_lines "")
if(EXISTS "${prefix}/include/ndtp_version.h")
  file(STRINGS "${prefix}/include/ndtp_version.h" version_lines REGEX "define NDTP_VERSION_STRING")
endif()
expect("NDTP_VERSION_STRING" "found '${version_lines}'" version_lines MATCHES "\"${VERSION}\"")

step("dialtrove --version" ${EMULATOR} "${tool}" --version)
string(STRIP "${last_output}" tool_version)
expect("tool version" "printed '${tool_version}'" tool_version STREQUAL "dialtrove ${VERSION}")

# ---- The consumer, both ways -------------------------------------------------------------
set(configure_args -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}"
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
if(MAKE_PROGRAM)
  list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(TOOLCHAIN)
  # A cross build searches only below its find roots: the prefix becomes one of them.
  list(APPEND configure_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
    "-DCMAKE_FIND_ROOT_PATH=${prefix}")
else()
  if(C_COMPILER)
    list(APPEND configure_args "-DCMAKE_C_COMPILER=${C_COMPILER}")
  endif()
  if(CXX_COMPILER)
    list(APPEND configure_args "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
  endif()
endif()

# The programs run with the settings store in the folder (Linux), and find the DLL through
# WINEPATH (Windows).
set(run_env "XDG_CONFIG_HOME=${work}/config" "XDG_DATA_HOME=${work}/data")
if(SYSTEM STREQUAL "windows")
  list(APPEND run_env "WINEPATH=${prefix}/bin")
  set(exe .exe)
  # Only the prefix's .pc files: the build machine's own are for another system.
  set(pkg_config_env "PKG_CONFIG_LIBDIR=${prefix}/lib/pkgconfig")
else()
  set(exe "")
  set(pkg_config_env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig")
endif()

# With find_package, a copy of the folder away from the project, told where the example editor
# is: the consumer builds from anywhere. With pkg-config, the folder where it stands.
file(REMOVE_RECURSE "${work}/elsewhere")
file(COPY "${SOURCE_DIR}/examples/consumer" DESTINATION "${work}/elsewhere")
foreach(way find_package pkg-config)
  set(build "${work}/consumer-${way}")
  if(way STREQUAL "pkg-config")
    set(use_pkg_config ON)
    set(consumer_source "${SOURCE_DIR}/examples/consumer")
    set(editor_source "")
  else()
    set(use_pkg_config OFF)
    set(consumer_source "${work}/elsewhere/consumer")
    set(editor_source "-DCONSUMER_EDITOR_SOURCE=${SOURCE_DIR}/examples/editor.cpp")
  endif()
  step("configure the consumer (${way})" ${CMAKE_COMMAND} -E env ${pkg_config_env}
    ${CMAKE_COMMAND} -S "${consumer_source}" -B "${build}" ${configure_args}
      -DCONSUMER_USE_PKG_CONFIG=${use_pkg_config} ${editor_source})
  if(way STREQUAL "find_package" AND NOT failure)
    # The package found must be the one in the prefix, not one installed elsewhere.
    file(STRINGS "${build}/CMakeCache.txt" found_dir REGEX "^Dialtrove_DIR:")
    string(REGEX REPLACE "^[^=]*=" "" found_dir "${found_dir}")
    file(REAL_PATH "${found_dir}" found_dir)
    file(REAL_PATH "${prefix}" real_prefix)
    string(FIND "${found_dir}" "${real_prefix}/" at)
    expect("package from the prefix" "Dialtrove_DIR is ${found_dir}" at EQUAL 0)
  endif()
  step("build the consumer (${way})" ${CMAKE_COMMAND} --build "${build}")
  foreach(program consumer_host consumer_typed)
    step("run ${program} (${way})" ${CMAKE_COMMAND} -E env ${run_env} ${EMULATOR} "${build}/${program}${exe}")
    if(NOT failure)
      message(STATUS "${last_output}")
    endif()
  endforeach()
  if(way STREQUAL "find_package" AND NOT failure)
    # The example editor against a real publisher: the installed tool publishes the example
    # controls and ends after the first set that arrives; the editor lists the channels, sets
    # gain and follows the channel until its publisher has left. The two run side by side (the
    # publisher's output goes to the editor's input, which it does not read).
    set(editor_channel "consumer_editor_${stamp}_${random}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${run_env} ${EMULATOR} "${tool}" publish ${editor_channel}
        --from "${SOURCE_DIR}/examples/controls.json" --once
      COMMAND ${CMAKE_COMMAND} -E env ${run_env} ${EMULATOR} "${build}/consumer_editor${exe}" ${editor_channel} gain 0.25
      WORKING_DIRECTORY "${work}" TIMEOUT 120 RESULTS_VARIABLE statuses OUTPUT_VARIABLE out ERROR_VARIABLE out)
    string(REPLACE ";" "," statuses "${statuses}")
    expect("the example editor against a publisher (${way})" "exit codes ${statuses}:\n${out}"
      statuses STREQUAL "0,0" AND out MATCHES "channel ${editor_channel}: [0-9]+ controls" AND
      out MATCHES "  gain = 0\\.5\n" AND out MATCHES "  enabled = true\n" AND out MATCHES "  offset = 0\\.25,-1\n" AND
      out MATCHES "  tint = #FF8000FF\n" AND out MATCHES "set gain = 0\\.25\n" AND out MATCHES "publisher gone\n")
    if(NOT failure)
      message(STATUS "${out}")
    endif()
    if(SYSTEM STREQUAL "windows" AND DEFINED ENV{WINEPREFIX})
      # The description file and its registration are machine- and user-wide there.
      file(GLOB described "$ENV{WINEPREFIX}/drive_c/ProgramData/*/Dialtrove/${editor_channel}.json")
      if(described)
        file(REMOVE ${described})
      endif()
      execute_process(COMMAND ${EMULATOR} reg delete "HKCU\\Software\\Vantrell\\Dialtrove\\${editor_channel}" /f
        OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
endforeach()

# ---- Dialtrove inside another project -----------------------------------------------------
# With add_subdirectory, only the two libraries are built and nothing is installed. From the
# source tree only, so for the build folder's check and not an archive's.
if(DEFINED BUILD_DIR AND SYSTEM STREQUAL "linux")
  set(build "${work}/consumer-add_subdirectory")
  step("configure the consumer (add_subdirectory)" ${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/consumer"
    -B "${build}" ${configure_args} "-DCONSUMER_DIALTROVE_SOURCE=${SOURCE_DIR}")
  if(NOT failure)
    file(READ "${build}/build.ninja" rules)
    set(built_extra "")
    foreach(target dialtrove_tool host_example exchange_demo channel_test gtest)
      string(FIND "${rules}" "${target}" at)
      if(at GREATER -1)
        list(APPEND built_extra ${target})
      endif()
    endforeach()
    expect("only the libraries" "the parent's build also makes: ${built_extra}" NOT built_extra)
    file(READ "${build}/dialtrove/cmake_install.cmake" install_rules)
    string(FIND "${install_rules}" "file(INSTALL" at)
    expect("no install rules" "Dialtrove adds install rules to the parent" at EQUAL -1)
  endif()
  step("build the consumer (add_subdirectory)" ${CMAKE_COMMAND} --build "${build}")
  foreach(program consumer_host consumer_typed)
    step("run ${program} (add_subdirectory)" ${CMAKE_COMMAND} -E env ${run_env} "${build}/${program}")
  endforeach()
endif()

file(REMOVE_RECURSE "${work}")
if(failure)
  message(FATAL_ERROR "${failure}")
endif()
message(STATUS "examples/consumer builds and runs with find_package and with pkg-config against the installed tree")
