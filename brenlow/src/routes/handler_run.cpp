#include "brenlow/routes/handler_run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <exception>
#include <memory>

#include "corvane/async/mpsc.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/script_engine/script_pool.hpp"

namespace brenlow::routes {

boost::asio::awaitable<std::optional<HandlerOutcome>> run_handler_job(corvane::script_engine::ScriptPool& pool,
                                                                      std::function<HandlerOutcome()> job,
                                                                      corvane::platform::MonoDuration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [tx, rx] = corvane::async::make_unbounded<HandlerOutcome>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    pool.post([tx = std::move(tx), job = std::move(job), abandoned] {
        if (abandoned->load()) return;  // the request has been answered already
        HandlerOutcome outcome;
        try {
            outcome = job();
        } catch (const std::exception& e) {
            outcome = HandlerPanicked{e.what()};
        } catch (...) {
            outcome = HandlerPanicked{"unknown exception"};
        }
        tx.send(std::move(outcome));
    });
    auto first = co_await (rx.recv() || corvane::platform::sleep_for(limit));
    if (first.index() == 1) {
        abandoned->store(true);
        co_return std::nullopt;
    }
    auto received = std::move(std::get<0>(first));
    if (!received) co_return HandlerOutcome{HandlerPanicked{"handler task ended without an answer"}};
    co_return std::move(*received);
}

}  // namespace brenlow::routes
