#pragma once
// Executors whose handlers never run at the same time.
//
// A strand serialises handlers on a context that several threads run. On a
// context that only ever one thread runs everything is serialised already,
// and a strand around it would only add a second hand-off (its own queue, a
// lock and a posted invoker) and a heap-held executor to every step. Such a
// context is marked once, by whoever owns its thread; serial_executor() then
// hands out its executor as it is, and a strand for any other.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace corvane::async {

namespace detail {

// Present in a context's service registry when one thread runs the context.
class OneThreadMark final : public boost::asio::execution_context::service {
public:
    using key_type = OneThreadMark;
    static inline boost::asio::execution_context::id id;

    explicit OneThreadMark(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

private:
    void shutdown() override {}
};

}  // namespace detail

// Declares that only one thread ever runs `ctx` (call before handing out
// its executor; the caller keeps that promise).
inline void mark_one_thread(boost::asio::execution_context& ctx) {
    (void)boost::asio::use_service<detail::OneThreadMark>(ctx);
}

// True when handlers through `ex` never run at the same time: a strand, or
// the executor of a context marked with mark_one_thread().
inline bool is_serial(const boost::asio::any_io_executor& ex) {
    if (!ex) return false;
    if (ex.target<boost::asio::strand<boost::asio::any_io_executor>>() ||
        ex.target<boost::asio::strand<boost::asio::io_context::executor_type>>())
        return true;
    return boost::asio::has_service<detail::OneThreadMark>(boost::asio::query(ex, boost::asio::execution::context));
}

// `ex` itself when it is serial already, otherwise a new strand around it.
inline boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& ex) {
    if (is_serial(ex)) return ex;
    return boost::asio::make_strand(ex);
}

// True when the calling thread is running a handler of `ex` right now: a
// strand's, or one of a context's own executor (as serial_executor() hands
// out for a context one thread runs). False for any other kind.
inline bool runs_here(const boost::asio::any_io_executor& ex) {
    using Context = boost::asio::io_context::executor_type;
    using Tracked = decltype(boost::asio::require(std::declval<Context>(),
                                                  boost::asio::execution::outstanding_work.tracked));
    if (auto* s = ex.target<boost::asio::strand<boost::asio::any_io_executor>>()) return s->running_in_this_thread();
    if (auto* s = ex.target<boost::asio::strand<Context>>()) return s->running_in_this_thread();
    if (auto* c = ex.target<Context>()) return c->running_in_this_thread();
    if (auto* c = ex.target<Tracked>()) return c->running_in_this_thread();
    return false;
}

}  // namespace corvane::async
