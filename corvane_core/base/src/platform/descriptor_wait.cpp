#include "corvane/platform/descriptor_wait.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "corvane/platform/descriptor.hpp"

namespace corvane::platform {

namespace asio = boost::asio;

asio::awaitable<Result<void, std::string>> wait_descriptor(int fd, Readiness readiness) {
    auto copy = duplicate_descriptor(fd);
    if (!copy) co_return Err{std::string("cannot watch the connection's socket")};
    asio::posix::stream_descriptor watched(co_await asio::this_coro::executor, *copy);
    using asio::posix::descriptor_base;
    using namespace asio::experimental::awaitable_operators;
    try {
        switch (readiness) {
            case Readiness::Read: co_await watched.async_wait(descriptor_base::wait_read, asio::use_awaitable); break;
            case Readiness::Write: co_await watched.async_wait(descriptor_base::wait_write, asio::use_awaitable); break;
            case Readiness::ReadOrWrite:
                (void)co_await (watched.async_wait(descriptor_base::wait_read, asio::use_awaitable) ||
                                watched.async_wait(descriptor_base::wait_write, asio::use_awaitable));
                break;
        }
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        // Anything else the socket reports is the library's to find.
    }
    co_return Result<void, std::string>{};
}

}  // namespace corvane::platform
