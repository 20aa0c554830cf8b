# Compile and link settings shared by every Corvane target.
#
# Third-party code (QuickJS in particular) does not use these: QuickJS relies
# on wrapping signed arithmetic and must not be built with UBSan.
#
# Usage, for every library, executable and test of the project:
#   corvane_target_defaults(<target>)

# Thin static archives: the archive lists its objects instead of copying them,
# so making a library after an edit takes no time.
foreach(lang IN ITEMS C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

add_library(corvane_build_options INTERFACE)

target_compile_options(corvane_build_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
  # Asio's coroutine frames use a sized operator delete that g++ 12 misreads.
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>
  # Keep paths in debug info and __FILE__ relative to the repository, so
  # ccache hits across checkouts and traces stay short.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Under the sanitizers every check's static data points at its file and type
# names: an executable carries millions of relative relocations, which packed
# take a hundredth of the space. Debug info is compressed where there is any
# (gdb and the sanitizers' traces read it as before): the test build's
# executables are half the size they were.
target_link_options(corvane_build_options INTERFACE
  -Wl,-z,pack-relative-relocs
  $<$<CONFIG:Debug>:-Wl,--compress-debug-sections=zlib>)

if(CORVANE_SANITIZE)
  set(_corvane_sanitize_flags
    -fsanitize=address,undefined
    -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined
    # The dynamic type check, on its first sight of a type, asks whether the
    # type's table is readable by writing it to a pipe: a process out of
    # descriptors (which the server is built to outlive, and tested in) is
    # then told that every object of a type not seen yet is invalid, and
    # stopped. The address sanitizer still catches an object used after it
    # is gone.
    -fno-sanitize=vptr)
  target_compile_options(corvane_build_options INTERFACE ${_corvane_sanitize_flags})
  target_link_options(corvane_build_options INTERFACE -fsanitize=address,undefined)
  # Bounds checks in the standard library containers; no ABI change.
  target_compile_definitions(corvane_build_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()

# corvane_test_needs(<test> <target>...): the test program starts the
# <target>s (the server, the developer programs, test plug-ins) when it runs.
# They are built before it is linked, but its sources compile without waiting
# for them: a target dependency would hold every batch of the test program
# back until the server itself is linked.
function(corvane_test_needs test)
  foreach(needed IN LISTS ARGN)
    set_property(TARGET ${test} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${needed}>)
  endforeach()
endfunction()

function(corvane_target_defaults target)
  # PRIVATE: a static library passes the link options on to whatever links it,
  # without forcing its compile options on third-party code.
  target_link_libraries(${target} PRIVATE corvane_build_options)
  target_compile_features(${target} PUBLIC cxx_std_20)
  # The sanitizer build's programs (the tests, and the servers and tools they
  # start, some 4,000 processes a run) link at a fixed address: the loader
  # then has no relocations to apply, and a test program starts in 0.4 s
  # instead of 0.7. Built without the sanitizers, programs stay
  # position-independent.
  get_target_property(_corvane_type ${target} TYPE)
  if(CORVANE_SANITIZE AND _corvane_type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()
