# What `cmake --install` puts into a prefix, how other projects find it (a CMake package and
# pkg-config files), and the release archives that CPack makes from the same install.
#
#   bin/      NativeDialtrovePlugin.dll (Windows), dialtrove(.exe)
#   lib/      libNativeDialtrovePlugin.so.MAJOR.MINOR.PATCH with its .so.MAJOR and .so links, or
#             NativeDialtrovePlugin.dll.a (the DLL's import library) and NativeDialtrovePlugin.def;
#             libdialtrove.a; cmake/Dialtrove/; pkgconfig/
#   include/  ndtp.h, ndtp_editor.h, ndtp_version.h, dialtrove.h, dialutils.h, dialtrove_editor.h,
#             dialtrove_values.h
#   docs      share/doc/dialtrove/: LICENSE, copyright (Debian's form of it), README.md and docs/
#             (Windows: at the top, without copyright)
#   bindings  share/dialtrove/bindings/ (Windows: bindings/): the Python package's sources and the
#             C# source, as they are in the source tree
include(CMakePackageConfigHelpers)

set(DIALTROVE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Dialtrove)
set(DIALTROVE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# README.md keeps its links to docs/ working: both go into one folder.
if(WIN32)
  set(DIALTROVE_INSTALL_DOCDIR .)
else()
  set(DIALTROVE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/dialtrove)
endif()

install(TARGETS NativeDialtrovePlugin dialtrove EXPORT DialtroveTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/plugin/ndtp.h
    ${PROJECT_SOURCE_DIR}/plugin/ndtp_editor.h
    ${DIALTROVE_GENERATED_INCLUDE}/ndtp_version.h
    ${PROJECT_SOURCE_DIR}/lib/dialtrove/include/dialtrove.h
    ${PROJECT_SOURCE_DIR}/lib/dialtrove/include/dialutils.h
    ${PROJECT_SOURCE_DIR}/lib/dialtrove/include/dialtrove_editor.h
    ${PROJECT_SOURCE_DIR}/lib/dialtrove/include/dialtrove_values.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # For toolchains that make their own import library from the export list (lib /def:...).
  install(FILES ${PROJECT_SOURCE_DIR}/plugin/NativeDialtrovePlugin.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# find_package(Dialtrove CONFIG): Dialtrove::plugin (the C exports of ndtp.h and ndtp_editor.h) and Dialtrove::dialtrove
# (the C++ library, static).
install(EXPORT DialtroveTargets NAMESPACE Dialtrove:: DESTINATION ${DIALTROVE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DialtroveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DialtroveConfig.cmake
  INSTALL_DESTINATION ${DIALTROVE_INSTALL_CMAKEDIR})
# The SONAME carries the major version, so one major version is one compatible series.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DialtroveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DialtroveConfig.cmake ${PROJECT_BINARY_DIR}/DialtroveConfigVersion.cmake
  DESTINATION ${DIALTROVE_INSTALL_CMAKEDIR})

# pkg-config: dialtrove-plugin for hosts, dialtrove for C++ programs. The prefix is found from
# the .pc file's own place, so an unpacked archive works wherever it lands.
file(RELATIVE_PATH DIALTROVE_PC_PREFIX_FROM_PCFILEDIR
  /prefix/${DIALTROVE_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" DIALTROVE_PC_PREFIX_FROM_PCFILEDIR "${DIALTROVE_PC_PREFIX_FROM_PCFILEDIR}")
if(WIN32)
  set(DIALTROVE_PC_REQUIRES "")
  set(DIALTROVE_PC_LIBS "-luser32 -lshell32 -ladvapi32")
else()
  set(DIALTROVE_PC_REQUIRES "sqlite3")
  set(DIALTROVE_PC_LIBS "-pthread -lrt")
endif()
foreach(pc dialtrove dialtrove-plugin)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${DIALTROVE_INSTALL_PKGCONFIGDIR})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${DIALTROVE_INSTALL_DOCDIR})
# The docs with the picture that README.md shows.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${DIALTROVE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
if(NOT WIN32)
  # Debian finds a package's licence in share/doc/PACKAGE/copyright, in its machine-readable
  # form; made from LICENSE, whose first lines name the licence and the holder.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder_line "${license_text}")
  set(license_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n" "" license_body "${license_text}")
  string(STRIP "${license_body}" license_body)
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license_body "${license_body}")
  string(REPLACE "\n" "\n " license_body "${license_body}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright
    CONTENT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dialtrove

Files: *
Copyright: ${license_holder}
License: Expat
 ${license_body}
" @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${DIALTROVE_INSTALL_DOCDIR})
endif()

# The bindings are sources: `pip install` the Python folder, add Dialtrove.cs to a C# project.
if(WIN32)
  set(DIALTROVE_INSTALL_BINDINGSDIR bindings)
else()
  set(DIALTROVE_INSTALL_BINDINGSDIR ${CMAKE_INSTALL_DATAROOTDIR}/dialtrove/bindings)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/ DESTINATION ${DIALTROVE_INSTALL_BINDINGSDIR}/python
  PATTERN tests EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN build EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/Dialtrove.cs DESTINATION ${DIALTROVE_INSTALL_BINDINGSDIR}/csharp)

# Release archives: cpack (or ./dev package) in a build folder. Linux: .tar.gz and .deb;
# Windows: .zip. Each holds the install above.
set(CPACK_PACKAGE_NAME dialtrove)
set(CPACK_PACKAGE_VENDOR "Dialtrove")
set(CPACK_PACKAGE_CONTACT "Dialtrove")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Share named, typed controls between two running programs and tune them live")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dialtrove-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME dialtrove-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  # The run-time needs (libc, libstdc++, libsqlite3) are read from the programs by dpkg-shlibdeps;
  # building against the static library also needs SQLite's headers and library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqlite3-dev, pkg-config")
  set(CPACK_PACKAGE_DESCRIPTION "The NativeDialtrovePlugin shared library with its C exports (ndtp.h, \
ndtp_editor.h), the static C++ library (dialtrove.h, dialutils.h, dialtrove_editor.h, dialtrove_values.h), \
the dialtrove command-line tool, a CMake \
package and pkg-config files.")
endif()
include(CPack)
