#pragma once
// A running turn: who may stop it, why it stopped, and its awaitable end.
//
// A turn is opened by whoever starts it (a chat request, a channel's
// message, a cron job) before the turn runs, so that the next message of the
// same session, a client that leaves, a deadline, a closed session or a
// stopping server can all stop it the same way: `stop(reason)`. The first
// reason is kept; the turn stops where it waits (the model's stream, the
// room its client has, a tool) and rolls back what it wrote. Its end is
// awaited by whoever needs the process next.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "corvane/values/pid.hpp"

namespace corvane {

// Why a turn ended.
enum class TurnReason {
    Answered,       // the model's answer is whole and stored
    NotStored,      // answered, but its records could not be stored
    Cancelled,      // its caller abandoned it
    ClientGone,     // the client that reads the answer went away
    TimedOut,       // its deadline passed
    Interrupted,    // the server stops
    Superseded,     // the session's next message came
    SessionClosed,  // the session was closed meanwhile
};

// The word a stopped round's turn_end is stored with ("interrupted" or "cancelled").
std::string_view turn_end_word(TurnReason why);
// What a client is told when its turn was stopped.
std::string_view stopped_text(TurnReason why);

class Turn : public std::enable_shared_from_this<Turn> {
public:
    explicit Turn(Pid pid) : pid_(pid) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    const Pid& pid() const { return pid_; }

    // Stops the turn for `why`: the first call counts, a later one or one
    // after the answer was kept does nothing (false). Any thread.
    bool stop(TurnReason why);
    // Why the turn was stopped, if it was.
    std::optional<TurnReason> stopped() const;
    // Whether it was stopped: what the turn itself checks as it goes (any thread, no lock).
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    // The turn has ended (its driver is done with it).
    bool over() const;
    // Waits until the turn has ended, at most `wait`; true when it has.
    boost::asio::awaitable<bool> ended(std::chrono::steady_clock::duration wait);
    // A turn nobody waits for (a cron job's): its model calls take only the
    // share of the model-call permits that interactive turns leave
    // (TurnEngine::gate). Set by whoever opens it, before it runs.
    void mark_unattended() { unattended_.store(true, std::memory_order_release); }
    bool unattended() const { return unattended_.load(std::memory_order_acquire); }

    // ---- for the one that runs it ----
    // From here the turn is stopped on `ex` through the returned slot's signal.
    boost::asio::cancellation_slot bind(boost::asio::any_io_executor ex);
    // The answer is about to be kept: true unless the turn was stopped first;
    // after it, a stop does nothing.
    bool seal();
    // The turn has ended; wakes whoever awaits its end.
    void finish();

private:
    struct Waiter;

    const Pid pid_;
    mutable std::mutex mu_;
    std::optional<TurnReason> stopped_;
    std::atomic<bool> stopping_{false};  // stopped_ is set
    std::atomic<bool> unattended_{false};
    bool sealed_ = false;
    bool over_ = false;
    std::optional<boost::asio::any_io_executor> ex_;
    boost::asio::cancellation_signal signal_;  // emitted on ex_ only
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace corvane
