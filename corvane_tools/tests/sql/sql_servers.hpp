#pragma once
// Real database servers for the SQL tool's tests, on 127.0.0.1 with free
// ports, each in a temporary folder of its own: PostgreSQL (initdb and the
// server run as the `postgres` user when the tests run as root, which
// PostgreSQL refuses) and MariaDB (its own data folder and socket). Each
// has a database `tooldb` and a user `tool_user` with a password; both are
// stopped when the object goes, and by a watchdog should the test process
// die first.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "support/daemon.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testkit {

class SqlServer {
public:
    virtual ~SqlServer() = default;
    // Empty when the server runs; else why it does not.
    const std::string& error() const { return error_; }
    // This machine cannot run the server at all (set with error()).
    bool unavailable() const { return unavailable_; }

    static constexpr const char* kUser = "tool_user";
    static constexpr const char* kPassword = "Pa55-w0rd-7d1e";
    static constexpr const char* kDatabase = "tooldb";

    std::uint16_t port = 0;
    // scheme://tool_user:password@127.0.0.1:port/tooldb
    virtual std::string url() const = 0;
    // Runs SQL as the administrator, in `tooldb`; the client's output, or "ERROR: ...".
    virtual std::string admin(const std::string& sql) const = 0;

protected:
    // Calls `start` with a fresh folder until it no longer throws (a port
    // picked as free may be taken before the server binds it), at most three
    // times; `abandon` cleans up after a failed start.
    void start_with_retries(const std::function<void(const std::filesystem::path& root)>& start,
                            const std::function<void()>& abandon);
    // What the machine lacks to run the server.
    void unavailable_because(std::string why) {
        unavailable_ = true;
        error_ = std::move(why);
    }

    TempDir dir_;
    std::string error_;
    bool unavailable_ = false;
};

class PostgresServer final : public SqlServer {
public:
    PostgresServer();
    ~PostgresServer() override;
    std::string url() const override;
    std::string admin(const std::string& sql) const override;

private:
    void start();
    std::filesystem::path data_, sockets_;
    bool as_postgres_ = false;  // the tests run as root
    pid_t server_ = -1;
    Watchdog watchdog_;
};

class MariaDbServer final : public SqlServer {
public:
    MariaDbServer();
    ~MariaDbServer() override;
    std::string url() const override;
    std::string admin(const std::string& sql) const override;

private:
    void start();
    std::filesystem::path data_, socket_;
    pid_t server_ = -1;
    Watchdog watchdog_;
};

}  // namespace corvane::testkit

// Skips where the machine cannot run the server at all; fails where it should have started and did not.
#define CORVANE_REQUIRE_SQL_SERVER(server)                                                          \
    do {                                                                                            \
        if ((server).unavailable()) GTEST_SKIP() << (server).error();                               \
        ASSERT_TRUE((server).error().empty()) << "the database server did not start: " << (server).error(); \
    } while (false)
