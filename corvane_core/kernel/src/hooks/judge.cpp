/*
 * Runs a single exchange with a temporary child of the calling process, and offers helpers for
 * getting JSON out of a reply. `ask_child` spawns the child, sends it one request and kills it
 * whether or not an answer came. `extract_json` cuts the JSON part out of chatty text, and
 * `parse_strict_json` turns text into a value or an error message.
 */
#include "corvane/hooks/judge.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <vector>

#include "corvane/kernel/kernel_handle.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace corvane::hooks {

std::string extract_json(std::string_view reply) {
    std::string_view text = util::trim_unicode(reply);
    if (text.starts_with("```json"))
        text.remove_prefix(7);
    else if (text.starts_with("```"))
        text.remove_prefix(3);
    while (text.ends_with("```")) text.remove_suffix(3);
    text = util::trim_unicode(text);
    const auto first = text.find('{');
    const auto last = text.rfind('}');
    // Drops any words around the outermost braces: `Sure: {"index": 1} ok` gives `{"index": 1}`.
    // Text without braces, such as `[1, 0.5]`, is returned trimmed for the parser to judge.
    if (first != std::string_view::npos && last != std::string_view::npos && last > first)
        return std::string(text.substr(first, last - first + 1));
    return std::string(text);
}

Result<Json, std::string> parse_strict_json(std::string_view text) {
    std::optional<RepeatedJsonKey> repeated;
    auto value = read_json(text, kMaxJsonDepth, repeated);
    if (!value) return Err{std::move(value.error().message)};
    if (repeated) return Err{std::string("duplicate key in the answer")};
    return std::move(*value);
}

namespace {

// Kills the child when the exchange is abandoned before its own kill ran.
struct ChildReaper {
    std::shared_ptr<KernelHandle> kernel;
    boost::asio::any_io_executor executor;
    std::optional<Pid> child;
    ~ChildReaper() {
        if (!child) return;
        // A destructor cannot `co_await`, so the kill runs as a detached coroutine. Kernel and pid
        // are passed as parameters, which the coroutine keeps; captures would die with the lambda.
        boost::asio::co_spawn(
            executor,
            [](std::shared_ptr<KernelHandle> k, Pid pid) -> boost::asio::awaitable<void> { co_await k->kill(pid); }(
                kernel, *child),
            boost::asio::detached);
    }
};

}  // namespace

boost::asio::awaitable<JudgeExchange> ask_child(const HookContext& ctx, JudgeCall call) {
    JudgeExchange out;
    auto kernel = ctx.kernel;
    // (No co_await inside a conditional expression or an initializer list:
    // the compiler mishandles the temporaries of such expressions.)
    Result<Pid, std::string> spawned = Err{std::string()};
    if (call.model) {
        std::optional<std::string> model;
        // A blank model name still goes through `spawn_with_model`, but with no model set.
        if (!util::is_blank(*call.model)) model = *call.model;
        spawned = co_await kernel->spawn_with_model(ctx.pid, call.name, call.instructions, std::move(model));
    } else {
        spawned = co_await kernel->spawn(ctx.pid, call.name, call.instructions);
    }
    if (!spawned.ok()) {
        out.text = spawned.error();
        co_return out;
    }
    out.child = *spawned;
    auto executor = co_await boost::asio::this_coro::executor;
    // In place before `before_send` and the request, so an exception or a dropped coroutine still
    // ends the child.
    ChildReaper reaper{kernel, executor, out.child};
    if (call.before_send) call.before_send(out.child);
    auto answer = co_await kernel->send_and_run(out.child, std::move(call.request));
    // Disarmed before the normal kill, so the child is not killed a second time.
    reaper.child.reset();
    co_await kernel->kill(out.child);
    if (!answer.ok()) {
        out.stage = JudgeExchange::Stage::SendFailed;
        out.text = answer.error();
        co_return out;
    }
    out.stage = JudgeExchange::Stage::Answered;
    out.text = std::move(*answer);
    co_return out;
}

}  // namespace corvane::hooks
