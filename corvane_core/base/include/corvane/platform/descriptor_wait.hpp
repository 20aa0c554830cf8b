#pragma once
// Waiting, from a coroutine, until a descriptor that a library opened and
// owns (a database client's socket) is ready. The wait watches a copy of
// the descriptor, so the library may close or replace its number later
// without disturbing anything the runtime holds.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "corvane/util/result.hpp"

namespace corvane::platform {

enum class Readiness { Read, Write, ReadOrWrite };

// Resumes on the caller's executor once `fd` is ready as asked (an error or
// a hang-up counts as ready: the library's next call reports it). Fails only
// when the wait cannot be set up. Honours per-operation cancellation.
boost::asio::awaitable<Result<void, std::string>> wait_descriptor(int fd, Readiness readiness);

}  // namespace corvane::platform
