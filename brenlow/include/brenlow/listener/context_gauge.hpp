#pragma once
// How many of the connection contexts new connections are spread over: as
// few as carry what the contexts' threads did lately. A thread that serves
// a few streams more is woken less often for each of them and keeps its
// caches warm, so a server that is not busy does its work on few threads
// and a busy one on all.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace brenlow::listener {

class ContextGauge {
public:
    using Clock = std::chrono::steady_clock;
    // The CPU time one context's thread has used so far; nothing when it
    // cannot be read.
    using CpuTime = std::function<std::optional<std::chrono::nanoseconds>()>;

    // The threads' work is taken together over at least this long.
    static constexpr std::chrono::milliseconds kWindow{50};
    // The share of its time each context in use may be busy: the work of a
    // window over this, and one context more, is the number the next one
    // uses.
    static constexpr double kBusyShare = 0.85;
    // Threads that together did less than this (cores) keep new connections
    // on the first context, where they are accepted: such a server has no
    // burst to make room for, and a connection served there wakes no other
    // thread.
    static constexpr double kQuietBelow = 0.1;
    // A context in use that took this many new connections within the
    // window is passed over, and once every one has, a new one goes to the
    // context with the fewest open of all: connections that come together,
    // before their work shows, are not heaped on few threads. Streams that
    // stay open long do not count, only arrivals: a steady load is spread as
    // its work says.
    static constexpr std::size_t kSpillAt = 64;
    // A quiet process on one context is looked at again after this long,
    // not after kWindow: a look reads the process's clock, which walks
    // every thread of it, and a quiet server would pay that at nearly every
    // connection. Connections that come meanwhile in numbers spill as
    // kSpillAt says.
    static constexpr std::chrono::milliseconds kQuietWindow{250};

    // One clock per context, in their order, and the whole process's (or
    // none): while the process did less than a quiet server's work, so did
    // the contexts' threads, whose clocks (a system call each) are then not
    // read.
    explicit ContextGauge(std::vector<CpuTime> clocks, CpuTime process = {});

    // How many contexts, from the first, new connections go to now (at
    // least one). It follows the work of the last window (kWindow, or
    // kQuietWindow while quiet): up at once, down by one a window. All of them while a thread's time cannot be read
    // (when the threads' clocks are read: a quiet process's are not).
    std::size_t in_use(Clock::time_point now);
    // Counts a connection placed on the context `index` in this window.
    void placed(std::size_t index);
    // Whether the context `index` took kSpillAt connections in this window.
    bool crowded(std::size_t index) const;

private:
    // The CPU time of all the threads together; nothing when a clock cannot be read.
    std::optional<std::chrono::nanoseconds> total_cpu() const;

    // The work of the window that ends now, in cores, from the threads'
    // clocks, or the process's when the threads' were not read at the last
    // look; nothing at the first look.
    std::optional<double> busy_since_last(Clock::time_point now, std::chrono::nanoseconds threads,
                                          std::optional<std::chrono::nanoseconds> process) const;

    std::vector<CpuTime> clocks_;
    CpuTime process_;
    // The last look at the clocks: when, and what they said (the threads'
    // together, when they were read then; the process's).
    std::optional<Clock::time_point> last_;
    std::optional<std::chrono::nanoseconds> last_total_;
    std::optional<std::chrono::nanoseconds> last_process_;
    std::size_t in_use_ = 1;
    // The last look found the process quiet with one context in use.
    bool quiet_ = false;
    // The connections each context took since the clocks were last looked at.
    std::vector<std::size_t> placed_;
};

}  // namespace brenlow::listener
