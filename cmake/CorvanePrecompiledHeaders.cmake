# Precompiled headers for the large targets: the standard and third-party
# headers most of their sources include, parsed once per target instead of
# once per source.
#
# Only headers from outside the repository: an edit of a project header must
# not rebuild (nor miss the compiler cache for) every source of a target, and
# CMake compiles the precompiled header as a system header, which would hide
# a project header's warnings.
#
# Small targets (a few sources) get none: compiling the header costs more
# than it saves. Neither do the fuzz targets, each built from a few sources.
#
# ccache caches both the precompiled header and the sources compiled with it
# given the sloppiness CorvaneCcache.cmake sets when CORVANE_PCH is on.
#
# Usage: corvane_precompile_headers(<target> [ASIO] [BEAST] [GTEST])

option(CORVANE_PCH "Precompile the common standard and third-party headers of the large targets" ON)

set(CORVANE_PCH_COMMON
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional> <string> <string_view>
  <unordered_map> <variant> <vector>
  <nlohmann/json.hpp> <fmt/format.h>)
# The coroutine vocabulary of the asynchronous code.
set(CORVANE_PCH_ASIO
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(CORVANE_PCH_BEAST <boost/beast/http.hpp>)
set(CORVANE_PCH_GTEST <gtest/gtest.h>)

function(corvane_precompile_headers target)
  if(NOT CORVANE_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "ASIO;BEAST;GTEST" "" "")
  set(headers ${CORVANE_PCH_COMMON})
  foreach(part IN ITEMS ASIO BEAST GTEST)
    if(arg_${part})
      list(APPEND headers ${CORVANE_PCH_${part}})
    endif()
  endforeach()
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  target_precompile_headers(${target} PRIVATE ${headers})
  # clang records the headers' modification times in the precompiled header,
  # which would make every fresh checkout miss the compiler cache.
  target_compile_options(${target} PRIVATE
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()
