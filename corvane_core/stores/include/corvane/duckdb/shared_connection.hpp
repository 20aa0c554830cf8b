#pragma once
// A DuckDB connection behind a mutex, shared by reference counting. Every
// statement sequence on it runs while its lock is held.
//
// A connection whose database a failed write closed (see database.hpp) lets
// go of it and, at a later lock, opens the file again from what its files
// hold, runs what its stores set on an instance (on_reopen), and goes on;
// until that works the holder's statements fail with the reason.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane/duckdb/apply_barrier.hpp"
#include "corvane/duckdb/connection.hpp"
#include "corvane/duckdb/use_gate.hpp"
#include "corvane/util/result.hpp"

namespace corvane::duckdb {

class SharedConnection {
public:
    // What a store runs on every new instance of its file (settings such as
    // the memory limit); a failure fails the reopen.
    using Prepare = std::function<Result<void>(Connection&)>;

    explicit SharedConnection(Connection conn, std::shared_ptr<ApplyBarrier> barrier = nullptr,
                              std::shared_ptr<UseGate> gate = nullptr, std::string path = {},
                              AccessMode mode = AccessMode::ReadWrite)
        : conn_(std::move(conn)),
          barrier_(std::move(barrier)),
          gate_(std::move(gate)),
          path_(std::move(path)),
          mode_(mode) {}
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;

    // Exclusive use of the connection for the guard's lifetime, counted as
    // a use of the file (UseGate). Rows that a store of the file was given
    // but has not written yet are written first (ApplyBarrier), so what the
    // holder reads includes them.
    class Guard {
    public:
        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_; }

    private:
        friend class SharedConnection;
        // The use of the file, from after the connection's lock to before it is let go.
        struct Use {
            explicit Use(UseGate* gate) : gate(gate) {
                if (gate) gate->enter();
            }
            Use(Use&& o) noexcept : gate(std::exchange(o.gate, nullptr)) {}
            Use& operator=(Use&&) = delete;
            ~Use() {
                if (gate) gate->leave();
            }
            UseGate* gate;
        };
        Guard(std::mutex& mu, Connection& conn, UseGate* gate) : lock_(mu), use_(gate), conn_(&conn) {}
        std::unique_lock<std::mutex> lock_;
        Use use_;
        Connection* conn_;
    };

    Guard lock() {
        if (barrier_) barrier_->pass();
        Guard guard(mu_, conn_, gate_.get());
        if (!conn_.is_open() || conn_.database_closed()) reopen_locked();
        return guard;
    }

    // The barrier of the file, shared by its stores' writers and every
    // connection to it; null for a connection opened without a path.
    const std::shared_ptr<ApplyBarrier>& barrier() const { return barrier_; }
    // The file's uses, shared by every connection to it; null for a
    // connection opened without a path.
    const std::shared_ptr<UseGate>& gate() const { return gate_; }

    // Runs `prepare` on every instance this connection opens again later.
    void on_reopen(Prepare prepare);

    // How often the connection has opened its file again (tests).
    std::size_t reopens() const;

private:
    // With the lock held: lets go of a closed database and tries to open
    // the file again (at most every kReopenEvery).
    void reopen_locked();

    static constexpr std::chrono::milliseconds kReopenEvery{250};

    mutable std::mutex mu_;
    Connection conn_;
    std::shared_ptr<ApplyBarrier> barrier_;
    std::shared_ptr<UseGate> gate_;
    std::string path_;  // empty: never reopened
    AccessMode mode_;
    std::vector<Prepare> prepares_;  // guarded by mu_
    std::chrono::steady_clock::time_point next_reopen_{};
    std::string last_error_;
    std::size_t reopens_ = 0;
};

using SharedConnectionPtr = std::shared_ptr<SharedConnection>;

// Opens (or joins) the database of `path` and wraps a new connection to it.
Result<SharedConnectionPtr> open_connection(std::string_view path, AccessMode mode = AccessMode::ReadWrite);

// Runs `body(conn)` with the connection locked; an exception becomes an error
// instead of crossing a store's boundary.
template <class F>
auto locked(SharedConnection& db, F&& body) -> std::invoke_result_t<F&, Connection&> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto conn = db.lock();
    try {
        return body(*conn);
    } catch (const std::exception& e) {
        return R(Err{std::string(e.what())});
    }
}

}  // namespace corvane::duckdb
