# Checks the manual page made from docs/cli.md: one subsection per verb the documentation
# describes, no text meant for developers, and, where groff is installed, a page that it formats
# without a warning.
#   cmake -DPAGE=dialtrove.1 -DDOC=docs/cli.md -P check_man_page.cmake
file(READ ${DOC} doc)
file(READ ${PAGE} page)
string(REGEX MATCHALL "\n### `[a-z-]+" verbs "${doc}")
foreach(verb IN LISTS verbs)
  string(REGEX REPLACE "\n### `" "" verb "${verb}")
  string(FIND "${page}" ".SS \"\\fB${verb}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the page has no subsection for '${verb}'")
  endif()
endforeach()
# The page is for those who run the installed tool: nothing about building it or about the
# files of the sources.
foreach(developer_text "build/" "./dev" "DIALTROVE_SERVE" "tools/dialtrove" "any preset")
  string(FIND "${page}" "${developer_text}" at)
  if(NOT at EQUAL -1)
    string(SUBSTRING "${page}" ${at} 80 context)
    message(FATAL_ERROR "the page carries text for developers ('${developer_text}'): ${context}")
  endif()
endforeach()
list(LENGTH verbs count)
if(count LESS 5)
  message(FATAL_ERROR "docs/cli.md describes too few verbs for a page: ${count}")
endif()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE} RESULT_VARIABLE result ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff finds fault with the page:\n${warnings}")
  endif()
endif()
