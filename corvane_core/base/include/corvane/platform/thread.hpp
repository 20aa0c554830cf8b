#pragma once
// Threads with a stack of a chosen size (address space only: pages are
// committed as they are touched). Script engines need deep stacks.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "corvane/util/result.hpp"

namespace corvane::platform {

// The stack every thread that may run a script gets.
inline constexpr std::size_t kScriptThreadStack = std::size_t{24} << 20;

class StackThread {
public:
    // Starts `body` on a new thread with `stack_bytes` of stack. Fails with
    // the system's description when no thread can be created.
    static Result<StackThread, std::string> start(std::function<void()> body,
                                                  std::size_t stack_bytes = kScriptThreadStack);

    StackThread(StackThread&&) noexcept;
    StackThread& operator=(StackThread&&) noexcept;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    // Joins the thread when it was not joined yet.
    ~StackThread();

    void join();
    bool joinable() const;

    struct Impl;

private:
    explicit StackThread(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Starts `body` on a detached thread with `stack_bytes` of stack: nobody
// joins it, and it ends when `body` returns. Fails with the system's description.
Result<void, std::string> start_detached(std::function<void()> body, std::size_t stack_bytes = kScriptThreadStack);

// Names the calling thread, or `thread`, as `top -H`, `ps -L`, a debugger
// and a profiler show it ("conn-3", "events-journal"): the system keeps its
// first 15 bytes.
void name_this_thread(std::string_view name);
void name_thread(std::thread& thread, std::string_view name);

// The CPU time one thread of this process has used, readable from any of
// its threads.
class ThreadCpuClock {
public:
    // The calling thread's clock.
    static ThreadCpuClock of_this_thread();
    // The time the thread has run so far; nothing when it cannot be read
    // (the thread has ended, or the clock was never had).
    std::optional<std::chrono::nanoseconds> read() const;

private:
    int id_ = 0;
    bool valid_ = false;
};

}  // namespace corvane::platform
