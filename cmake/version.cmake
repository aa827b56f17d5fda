# The project's version, given once in project(VERSION), reaches the programs that use it:
# ndtp_version.h (included by ndtp.h) for hosts, and on Windows a version resource in each file.

set(DIALTROVE_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/ndtp_version.h.in ${DIALTROVE_GENERATED_INCLUDE}/ndtp_version.h @ONLY)

if(WIN32)
  enable_language(RC)
endif()

# Compiles a version resource (name, description, version numbers) into a Windows program or
# DLL, so that its Properties page and GetFileVersionInfo tell which version it is. Does
# nothing elsewhere.
function(dialtrove_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(DIALTROVE_RC_FILE_TYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(DIALTROVE_RC_FILE_TYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(DIALTROVE_RC_DESCRIPTION "${description}")
  set(DIALTROVE_RC_INTERNAL_NAME "${output_name}")
  set(DIALTROVE_RC_FILE_NAME "${output_name}${suffix}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
