#pragma once
// A tool for workflow tests. Its `mode` argument says what it does:
//   data   success with `value` as data
//   text   success with `value` as content text
//   fail   failure with `value` as content text
//   throw  throws std::runtime_error(`value`)
//   wait   sleeps `ms` milliseconds (on the process-wide clock), then as `data`;
//          `fail: true` makes it fail with `value` after the sleep
//   echo   success with the whole arguments as data
//   hook   awaits `on_hook` (set by the test), then as `echo`
// Every finished call appends its `value` (as text) to `finished`.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/platform/timer.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::workflow::testkit {

class ProbeTool : public corvane::ToolHandler {
public:
    boost::asio::awaitable<corvane::ToolResult> execute(corvane::Json args) override {
        const std::string mode = args.value("mode", "echo");
        const corvane::Json value = args.contains("value") ? args["value"] : corvane::Json(nullptr);
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        calls_.fetch_add(1);
        if (mode == "throw") throw std::runtime_error(text);
        if (mode == "wait")
            co_await corvane::platform::sleep_for(std::chrono::milliseconds(args.value("ms", 0)));
        if (mode == "hook" && on_hook) co_await on_hook();
        note(text);
        if (mode == "text") co_return corvane::ToolResult::ok(text);
        if (mode == "fail" || args.value("fail", false)) co_return corvane::ToolResult::failure(text);
        corvane::ToolResult out = corvane::ToolResult::ok("probe content");
        out.data = mode == "echo" || mode == "hook" ? args : value;
        co_return out;
    }

    std::vector<std::string> finished() const {
        std::lock_guard lk(mu_);
        return finished_;
    }
    std::size_t calls() const { return calls_.load(); }

    // What a call in mode `hook` does before it answers.
    std::function<boost::asio::awaitable<void>()> on_hook;

private:
    void note(const std::string& text) {
        std::lock_guard lk(mu_);
        finished_.push_back(text);
    }
    mutable std::mutex mu_;
    std::vector<std::string> finished_;
    std::atomic<std::size_t> calls_{0};
};

inline boost::asio::awaitable<void> register_probe(std::shared_ptr<corvane::Kernel> kernel,
                                                   std::shared_ptr<ProbeTool> probe) {
    corvane::RegisteredTool tool;
    tool.definition = corvane::ToolDefinition{"probe", "workflow test tool", corvane::Json::object(), std::nullopt};
    tool.handler = std::move(probe);
    co_await kernel->tools().register_tool("probe", std::move(tool));
}

}  // namespace brenlow::workflow::testkit
