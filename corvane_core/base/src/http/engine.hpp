#pragma once
// The transfer engine of one execution context: a curl multi handle driven
// from that context's threads. curl says which sockets it waits on and when
// its next time-out falls; the engine waits for those with the runtime's own
// socket waits and a steady timer and hands each event back to curl. No
// thread is held while a transfer waits, and connections stay open in the
// multi handle's cache between transfers, so later requests to the same
// server reuse them.
//
// A transfer whose reader has as much of the body waiting as it may is
// held (curl stops reading its connection) and goes on, on the engine's
// executor, once the reader has caught up.
//
// Own transfers (own_transfer.hpp) run on the same executor, as
// coroutines of their own, beside curl's; the engine keeps the connections
// they leave open and closes them with curl's when descriptors run short.
//
// All curl calls happen on the engine's serial executor (the context's own
// when one thread runs it, a strand otherwise). start(), cancel(),
// keep_reading() and resume() may be called from any thread.
//
// When the process runs short of descriptors (platform/idle_descriptors.hpp)
// the kept connections go first: an engine with no transfer closes them at
// once, one with transfers as soon as they are over (within a while).
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "corvane/platform/descriptor.hpp"
#include "corvane/platform/idle_descriptors.hpp"
#include "own_transfer.hpp"
#include "transfer.hpp"

namespace corvane::http::detail {

class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(const boost::asio::any_io_executor& executor);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // What a transfer needs to open its sockets through this engine.
    Transfer::SocketHooks socket_hooks();

    // Takes the transfer over and runs it: called on the engine's executor,
    // its request is sent before this returns (as far as the connection
    // takes it at once).
    void start(std::unique_ptr<Transfer> transfer);
    // The same for a transfer over a connection of the engine's own.
    void start(std::shared_ptr<OwnTransfer> transfer);
    // Ends a transfer whose response nobody reads any more (unless it is
    // read to its end for the connection's sake).
    void cancel(std::uint64_t id);
    // The transfer's reader let go of its body but wants the connection
    // kept: the rest is read (the transfer knows how much may be) for at
    // most `max_wait`, then the transfer ends.
    void keep_reading(std::uint64_t id, std::chrono::milliseconds max_wait);
    // The reader of the transfer's body has caught up: a transfer held for
    // it goes on.
    void resume(std::uint64_t id);
    // The context is going away: ends every transfer, closes every
    // connection and lets go of curl. No thread runs the context any more.
    void shut_down();

private:
    struct Watch;

    void add(std::unique_ptr<Transfer> transfer);
    void run_own(std::shared_ptr<OwnTransfer> transfer);
    // Sends an own transfer's request through libcurl instead (its server
    // refused HTTP/1.1).
    void hand_to_curl(OwnTransfer& own);
    void remove(std::uint64_t id);
    void end(std::uint64_t id);  // removes the transfer from curl and drops it
    void go_on(std::uint64_t id);  // a held transfer goes on, its idle limit counted afresh
    void act(curl_socket_t fd, int events);
    // act() from the engine's own socket or timer handler: what curl hands
    // over meanwhile (a piece of a body, say) reaches its reader at the end
    // of the handler, once curl has returned, not a round of the scheduler
    // later. start() does not: its caller is a coroutine under way.
    void act_and_deliver(curl_socket_t fd, int events);
    void collect_done();
    void watch(curl_socket_t fd, int what);
    void arm(const std::shared_ptr<Watch>& w);
    void on_ready(const std::shared_ptr<Watch>& w, int direction, unsigned generation,
                  const boost::system::error_code& ec);
    void stop_waits(Watch& w);
    void discard(Watch& w);
    // A descriptor of the engine's own for the file `fd` stands for,
    // registered with its strand; none when the process has no descriptor
    // left for it.
    std::optional<boost::asio::posix::stream_descriptor> copy_of(curl_socket_t fd);
    // Ends the copy of an own socket that its write waits went to, once curl
    // no longer waits to write.
    void close_writer(Watch& w);
    // Whether curl's wish to write on an own socket is answered at once,
    // without a wait: mostly, as such a socket is mostly writable.
    bool offer_write(Watch& w);
    // The idle limit of a transfer that has one: one timer per transfer,
    // moved on only when it fires (to the last piece's time plus the limit),
    // so that a piece costs nothing but its time stamp.
    void watch_idle(std::uint64_t id, std::chrono::steady_clock::time_point due);
    void on_idle(std::uint64_t id);

    // A multi handle with the engine's callbacks; null when curl has none to give.
    CURLM* open_multi();
    // `transfers` run now: the connections kept for reuse are as many as
    // the busiest moment of the multi handle needs.
    void keep_connections_for(std::size_t transfers);
    // The process is short of descriptors: the kept connections are closed
    // now when no transfer runs, else once the last one ends.
    void release_idle();
    void release_if_idle();
    // Closes every kept connection: the multi handle (which holds no
    // transfer) is replaced by a fresh one.
    void close_kept_connections();

    // Waits for curl's time-out; a wait already armed for an earlier time
    // stays and re-arms itself for the later one when it fires.
    void arm_timer(std::chrono::steady_clock::time_point expiry);
    // curl wants no time-out (any more): none is waited for. Also done once
    // the last transfer is over, as curl does not always say so then (after
    // a transfer that was held for its reader, say).
    void forget_timeout();
    void on_timer(const boost::system::error_code& ec);

    static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* engine, void* socketp);
    static int timer_callback(CURLM* multi, long timeout_ms, void* engine);
    static curl_socket_t open_socket(void* engine, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket(void* engine, curl_socket_t fd);
    // A transfer read a GOAWAY on `connection`: every transfer with a
    // stream on it hears of it.
    static void goaway(void* engine, const ConnectionEnds& connection, std::uint32_t last_stream);

    std::optional<boost::asio::any_io_executor> strand_;  // serial; released at shut-down
    std::optional<boost::asio::steady_timer> timer_;
    CURLM* multi_ = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
    // Strand-only: the own transfers running, and the connections they left open.
    std::unordered_map<std::uint64_t, std::shared_ptr<OwnTransfer>> own_;
    KeptOwnConnections kept_own_;
    // The servers that refused HTTP/1.1 over TLS: their requests go to curl.
    std::unordered_set<std::string> curl_origins_;
    // Strand-only: when transfers read for their connection's sake are given up.
    std::unordered_map<std::uint64_t, boost::asio::steady_timer> rest_deadlines_;
    // Strand-only: the idle timers of the transfers with an idle limit.
    std::unordered_map<std::uint64_t, boost::asio::steady_timer> idle_timers_;

    std::mutex gate_;  // guards stopped_ against start() and cancel() from other threads
    bool stopped_ = false;
    bool stopping_ = false;  // strand-only copy of stopped_: no new waits
    unsigned timer_generation_ = 0;  // strand-only: bumped whenever curl moves its time-out
    // Strand-only: when curl wants to hear of its time-out (none: not at
    // all), and the expiry of the wait armed for it, if any.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::optional<std::chrono::steady_clock::time_point> timer_expiry_;
    // Strand-only: until when the kept connections are to be closed as soon
    // as no transfer runs (the process ran short of descriptors).
    std::optional<std::chrono::steady_clock::time_point> release_until_;
    // Strand-only: the most transfers the multi handle held at once.
    std::size_t busiest_ = 0;
    // Asks the engine for its kept connections; gone before the strand.
    std::optional<platform::IdleDescriptorHolder> holder_;
};

// The engine of the execution context behind `executor`, made on first use
// and shut down with the context.
std::shared_ptr<Engine> engine_for(const boost::asio::any_io_executor& executor);

}  // namespace corvane::http::detail
