# Batched compilation (CORVANE_UNITY_BUILD, on by default): CMake compiles a
# target's sources eight at a time as one unit, so the standard library, Asio,
# Beast and the JSON library are parsed, and their templates instantiated and
# compiled, once per batch instead of once per file. A cold build takes about
# half the CPU time.
#
# What it asks of the sources: names a file keeps to itself (an anonymous
# namespace, `static`) must not repeat those of another file of the same
# target and namespace, and a file does not leave a `using namespace` or a
# macro behind for the next one.
#
# Targets created after this point take the setting; a target whose sources
# cannot share a unit sets UNITY_BUILD OFF.
if(CORVANE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # g++ warns when a type of one file's anonymous namespace is a member or
  # base of a type that file declares outside it (a test's fixture, a
  # coroutine's frame) as if that file were a header: in a batch every file
  # but the first looks like one. Compiled alone, the same code is fine.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(corvane_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  # A batch of eight takes 1.3 to 3.5 GiB of memory to compile under the
  # sanitizers, the test programs' the most: as many at once as there are
  # cores outgrows a machine with 1.6 GiB a core, which then thrashes or kills
  # the compiler. A test program's sources go four to a batch
  # (corvane_test_batches): that halves a batch's memory for 4% more CPU,
  # where a library's sources would take 15% more. A batch then takes at most
  # about 2.1 GiB under the sanitizers (a whole cold build with ten at a time
  # peaked at 14.8 GiB in use). Ninja runs at most one compile per 2 GiB of
  # memory at a time (11 on 24 GiB); links stay outside the pool.
  cmake_host_system_information(RESULT _corvane_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
  set(_corvane_mib_per_compile 2048)
  math(EXPR _corvane_compile_slots "${_corvane_memory_mib} / ${_corvane_mib_per_compile}")
  if(_corvane_compile_slots LESS 1)
    set(_corvane_compile_slots 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS corvane_compile=${_corvane_compile_slots})
  set(CMAKE_JOB_POOL_COMPILE corvane_compile)
endif()

# A test program's sources: four to a batch (see above).
function(corvane_test_batches target)
  if(CORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 4)
  endif()
endfunction()
