# CORVANE_BUILD_ID: short git revision of the source tree, "dev" when there is
# none (no git, no commits yet, or not a checkout). Computed at configure time;
# the scripts re-run the configure step on every build.
set(CORVANE_BUILD_ID "dev")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _corvane_git_rev
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE _corvane_git_result)
  if(_corvane_git_result EQUAL 0 AND NOT _corvane_git_rev STREQUAL "")
    set(CORVANE_BUILD_ID "${_corvane_git_rev}")
  endif()
endif()
