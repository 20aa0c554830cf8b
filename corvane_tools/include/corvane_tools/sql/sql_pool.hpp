#pragma once
// A pool of connections to one database URL: at most five open at once,
// callers waiting for one in arrival order for a limited time (no thread
// waits), idle connections closed after ten minutes and every connection
// after half an hour, and a pooled connection checked before it is handed
// out. Pools are shared by every caller of their URL.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/async/fair_semaphore.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane_tools/sql/sql_client.hpp"

namespace corvane::tools::sql_client {

struct PoolSettings {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::seconds idle_timeout = std::chrono::seconds(600);
    std::chrono::seconds max_lifetime = std::chrono::seconds(1800);
};

// The settings new pools take (tests shorten the wait).
PoolSettings pool_settings();
void set_pool_settings(const PoolSettings& settings);

// The text of a wait for a connection that ran out.
inline constexpr const char* kPoolTimeout = "pool timed out while waiting for an open connection";

class Pool : public std::enable_shared_from_this<Pool> {
public:
    // One connection of the pool for one caller; it goes back to the pool
    // when the lease ends, unless it broke.
    class Lease {
    public:
        Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, platform::MonoInstant created,
              async::SemaphorePermit permit)
            : pool_(std::move(pool)), conn_(std::move(conn)), created_(created), permit_(std::move(permit)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_.get(); }

    private:
        std::shared_ptr<Pool> pool_;
        std::unique_ptr<Connection> conn_;
        platform::MonoInstant created_;
        async::SemaphorePermit permit_;
    };

    // A pool whose first connection is open (and back in the pool).
    static boost::asio::awaitable<Result<std::shared_ptr<Pool>>> create(std::string url, PoolSettings settings);

    boost::asio::awaitable<Result<Lease>> acquire();

    const std::string& url() const { return url_; }
    // Connections open and idle right now.
    std::size_t idle_count() const;
    // Connections that could be handed out without waiting for one to come back.
    std::size_t available() const { return permits_.available_permits(); }

    Pool(std::string url, PoolSettings settings)
        : url_(std::move(url)), settings_(settings), permits_(settings.max_connections) {}

private:
    struct Idle {
        std::unique_ptr<Connection> conn;
        platform::MonoInstant created;
        platform::MonoInstant returned;
    };
    void put_back(std::unique_ptr<Connection> conn, platform::MonoInstant created);
    bool expired(const Idle& idle, platform::MonoInstant now) const;

    std::string url_;
    PoolSettings settings_;
    async::FairSemaphore permits_;
    mutable std::mutex mu_;
    std::vector<Idle> idle_;  // most recently returned last
};

}  // namespace corvane::tools::sql_client
