# npm packages of the page and of the browser tests and benchmark: the versions of a
# package-lock.json, installed with npm ci (no install scripts) while building.

# Adds the build step that copies in_source's package.json and package-lock.json into in_folder
# and runs npm ci there (with any further npm options given after the comment); in_stamp (a file
# the install leaves) is touched afterwards and stands for the step in the targets that need it.
function(dialtrove_npm_ci in_source in_folder in_stamp in_comment)
  file(MAKE_DIRECTORY ${in_folder})
  add_custom_command(OUTPUT ${in_stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${in_source}/package.json ${in_source}/package-lock.json ${in_folder}
    COMMAND ${DIALTROVE_NPM} ci --no-audit --no-fund --ignore-scripts ${ARGN} --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${in_stamp}
    WORKING_DIRECTORY ${in_folder}
    DEPENDS ${in_source}/package.json ${in_source}/package-lock.json
    COMMENT "${in_comment}"
    VERBATIM)
endfunction()
