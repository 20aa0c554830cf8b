#pragma once
// One run of a retention job on a context of its own, to its end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "brenlow/retention/retention.hpp"

namespace brenlow::testkit {

inline corvane::Result<std::uint64_t> run_retention_job(const retention::RetentionJob& job) {
    boost::asio::io_context io;
    std::optional<corvane::Result<std::uint64_t>> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out = co_await retention::run_job(job); }, boost::asio::detached);
    io.run();
    return out ? std::move(*out) : corvane::Result<std::uint64_t>(corvane::Err{std::string("no result")});
}

}  // namespace brenlow::testkit
