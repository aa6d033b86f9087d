# Writes OUT, a header that names the build: git describe of the source tree
# ("unknown" outside a git checkout). Run at every build; the header is
# rewritten only when the text changes, so nothing recompiles otherwise.
#   cmake -DSOURCE_DIR=... -DOUT=.../BuildDescription.h -P BuildDescription.cmake
set(text "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND NOT described STREQUAL "")
    set(text "${described}")
  endif()
endif()
set(content "// Made by cmake/BuildDescription.cmake at build time.\n#define MP4KIT_BUILD_TEXT \"${text}\"\n")
file(WRITE "${OUT}.new" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
