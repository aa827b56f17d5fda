# Checks the built plugin file: it exports exactly the ndtp functions of ndtp.h and ndtp_editor.h and, for a Windows
# DLL, imports only from the system's own DLLs, exactly those that docs/hosts.md lists.
#   cmake -DLIBRARY=<file> -DTOOL=<objdump or nm> -DKIND=<pe|elf> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
set(expected ndtpCheckControls ndtpCreateGetter ndtpCreateHandle ndtpDestroyHandle ndtpFindGetter
  ndtpGetControls ndtpGetErrorString ndtpGetReported ndtpInitLib ndtpReportControls ndtpSetControls
  ndtpSetReadOnly ndtpTermLib ndtpUpdateControls)
# Since 0.3: the calls of ndtp_editor.h.
list(APPEND expected
  ndtpCheckChannelName ndtpCheckRange ndtpEditorCapacity ndtpEditorClose ndtpEditorFired
  ndtpEditorInterrupt ndtpEditorOpen ndtpEditorRead ndtpEditorUpdate ndtpEditorWait ndtpFormatValue ndtpHasRange
  ndtpKindFromName ndtpKindInfo ndtpListChannels ndtpParseValue ndtpPublisherClose
  ndtpPublisherOpen ndtpPublisherPoll ndtpPublisherPresent ndtpPublisherPublish ndtpPublisherReport
  ndtpPublisherResume ndtpPublisherSetReadOnly ndtpSetLogCallback ndtpSnapshotControl ndtpSnapshotCreate
  ndtpSnapshotDestroy ndtpSnapshotInfo ndtpSnapshotMeta ndtpSnapshotOption ndtpStatusWord
  ndtpValueFromJson ndtpValueToJson)
list(SORT expected)

# DLLs that every Windows installation has; the C++ runtime, libgcc and winpthread are not
# among them and must be linked in.
set(system_dlls kernel32.dll user32.dll advapi32.dll shell32.dll ole32.dll msvcrt.dll ucrtbase.dll ntdll.dll)
# What the DLL imports today, as docs/hosts.md lists it: since 0.3 a publisher registers its
# channel's description file, which needs the registry (ADVAPI32) and the machine's application-data
# folder (SHELL32).
set(documented_imports advapi32.dll kernel32.dll msvcrt.dll shell32.dll user32.dll)

if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} -p ${LIBRARY} failed")
  endif()
  # Names follow the "[Ordinal/Name Pointer] Table" heading, one "[ n] name" line each.
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start LESS 0)
    message(FATAL_ERROR "no export name table in ${LIBRARY}")
  endif()
  string(SUBSTRING "${dump}" ${start} -1 table)
  string(REGEX MATCHALL "\n[ \t]+\\[[ 0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" lines "${table}")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\] " "" name "${line}")
    list(APPEND exports ${name})
  endforeach()

  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  set(imported "")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${LIBRARY} imports ${dll}, which is not a Windows system DLL")
    endif()
    message(STATUS "imports ${dll}")
    list(APPEND imported ${dll})
  endforeach()
  list(SORT imported)
  if(NOT imported STREQUAL documented_imports)
    message(FATAL_ERROR "${LIBRARY} imports [${imported}]; docs/hosts.md lists [${documented_imports}]")
  endif()
else()
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} -D ${LIBRARY} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${dump}")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    list(APPEND exports ${name})
  endforeach()
endif()

list(SORT exports)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports [${exports}], expected exactly [${expected}]")
endif()
message(STATUS "exports exactly the functions of ndtp.h and ndtp_editor.h")
