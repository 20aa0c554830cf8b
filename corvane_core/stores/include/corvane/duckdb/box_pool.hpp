#pragma once
// The server's side of the box (box.hpp): one worker process per database,
// started when a call first needs it and let go when idle, when the
// sessions that used it have ended, or when the process runs short of
// descriptors. The workers live on a thread of the pool's own (their pipes,
// their time limits, the signal that ends them when the server dies).
//
// A call waits for the worker's previous one (one statement sequence at a
// time on a database, as before). A call past its time limit ends the worker
// (and with it the query) and fails; so does a worker that dies; the next
// call starts a fresh one. A call whose rules differ from those of the
// running worker (two tools naming one file) waits for it and starts the
// worker again with its own. At most kMaxWorkers run: the one idle longest
// is let go for a new one, and a call fails at once when every one is busy.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "corvane/duckdb/box.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

struct BoxLimits {
    std::chrono::milliseconds time_limit{std::chrono::seconds(30)};  // one call, from sending it to its answer
    std::chrono::milliseconds idle{std::chrono::seconds(60)};        // a worker with no call this long is let go
};

class BoxPool {
public:
    static constexpr std::size_t kMaxWorkers = 16;

    // The process's pool (made on first use, never destroyed).
    static BoxPool& shared();

    // The worker program: CORVANE_SQLBOX_BIN, else "sqlbox" beside the
    // running program, else "sqlbox" on PATH.
    static std::filesystem::path worker_program();

    // Runs `call` on the worker of `spec.path`. The answer is the worker's
    // (its "ok" false says the statement failed); a failed call (no worker,
    // its time limit, its death) is an error with why.
    boost::asio::awaitable<Result<Json>> call(BoxSpec spec, BoxLimits limits, Json call,
                                              std::optional<std::string> session);
    // The same for a caller that may wait (a tool's description at load);
    // never from the pool's own thread.
    Result<Json> call_blocking(BoxSpec spec, BoxLimits limits, Json call, std::optional<std::string> session = {});

    // The session has ended: the workers only it used are let go. Nothing
    // happens (and no pool is made) in a process that started no worker.
    static void session_ended(const std::string& session_id);
    void release_session(const std::string& session_id);
    // Every idle worker is let go now.
    void release_idle();

    std::size_t workers() const;

    ~BoxPool();
    BoxPool(const BoxPool&) = delete;
    BoxPool& operator=(const BoxPool&) = delete;

    struct Impl;

private:
    BoxPool();
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::duckdb
