# Use ccache for C and C++ when it is available.
#
# CCACHE_BASEDIR makes cache entries independent of where the repository is
# checked out (CI builds every run in a fresh clone); together with the
# -ffile-prefix-map set in CorvaneBuildOptions.cmake, objects built in one
# clone are reused by another.
if(NOT CORVANE_USE_CCACHE)
  return()
endif()

find_program(CORVANE_CCACHE_PROGRAM ccache)
if(NOT CORVANE_CCACHE_PROGRAM)
  message(STATUS "ccache not found; compiling without it")
  return()
endif()

set(_corvane_ccache_env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR})
if(CORVANE_PCH)
  list(APPEND _corvane_ccache_env CCACHE_SLOPPINESS=pch_defines,time_macros)
endif()
foreach(lang IN ITEMS C CXX)
  if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
    set(CMAKE_${lang}_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env ${_corvane_ccache_env} ${CORVANE_CCACHE_PROGRAM})
  endif()
endforeach()
message(STATUS "Using ccache: ${CORVANE_CCACHE_PROGRAM}")
