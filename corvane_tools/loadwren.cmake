# loadwren: the benchmark client. It reaches the server over HTTP only; of
# corvane_core it uses the platform layer, the HTTP client, the typed reader
# and the text helpers.
#   <build>/bin/loadwren

file(GLOB LOADWREN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/loadwren/*.cpp)
list(FILTER LOADWREN_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(loadwren_core STATIC ${LOADWREN_SOURCES})
corvane_target_defaults(loadwren_core)
target_include_directories(loadwren_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(loadwren_core PUBLIC corvane_core PRIVATE ICU::uc)
# Started when no server program lies next to loadwren.
target_compile_definitions(loadwren_core PRIVATE
  LOADWREN_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/brenlow_release.sh")

add_executable(loadwren ${CMAKE_CURRENT_SOURCE_DIR}/src/loadwren/main.cpp)
corvane_target_defaults(loadwren)
target_link_libraries(loadwren PRIVATE loadwren_core)

if(CORVANE_BUILD_TESTS)
  file(GLOB LOADWREN_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/loadwren/*.cpp)
  if(LOADWREN_TEST_SOURCES)
    # The fake model service of the core's tests and the server-process
    # helpers of the server's tests; the real server is started by the tests.
    add_executable(loadwren_tests ${LOADWREN_TEST_SOURCES}
                   ${CMAKE_SOURCE_DIR}/corvane_core/tests/support/fake_chat_server.cpp
                   ${CMAKE_SOURCE_DIR}/brenlow/tests/support/server_process.cpp)
    corvane_target_defaults(loadwren_tests)
    corvane_test_batches(loadwren_tests)
    target_include_directories(loadwren_tests PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/tests
      ${CMAKE_SOURCE_DIR}/corvane_core/tests
      ${CMAKE_SOURCE_DIR}/brenlow/tests)
    target_link_libraries(loadwren_tests PRIVATE loadwren_core GTest::gtest_main GTest::gmock)
    target_compile_definitions(loadwren_tests PRIVATE
      LOADWREN_BIN="$<TARGET_FILE:loadwren>"
      LOADWREN_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/loadwren"
      BRENLOW_BIN="$<TARGET_FILE:brenlow>")
    corvane_test_needs(loadwren_tests loadwren brenlow)
    gtest_discover_tests(loadwren_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endif()

file(GLOB LOADWREN_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/loadwren_*.cpp)
if(LOADWREN_BENCH_SOURCES)
  find_package(benchmark REQUIRED CONFIG)
  add_executable(loadwren_bench ${LOADWREN_BENCH_SOURCES})
  corvane_target_defaults(loadwren_bench)
  target_link_libraries(loadwren_bench PRIVATE loadwren_core benchmark::benchmark benchmark::benchmark_main)
endif()
