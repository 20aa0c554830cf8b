/*
 * Holds a connection that can be replaced by a new one on the same file, and builds such
 * connections together with the barrier and gate of their file. A reopening closes the old handle,
 * connects, runs the registered prepare functions and only then installs the result.
 */
#include "corvane/duckdb/shared_connection.hpp"

#include "corvane/duckdb/canonical_key.hpp"
#include "corvane/log/log.hpp"

namespace corvane::duckdb {
namespace {

constexpr std::string_view kLogTarget = "corvane_core::duckdb";

}  // namespace

void SharedConnection::on_reopen(Prepare prepare) {
    std::lock_guard lock(mu_);
    prepares_.push_back(std::move(prepare));
}

std::size_t SharedConnection::reopens() const {
    std::lock_guard lock(mu_);
    return reopens_;
}

void SharedConnection::reopen_locked() {
    // A database in memory has no file to open again from.
    if (path_.empty() || path_ == kInMemoryPath) return;
    // Our handle goes first: the failed instance closes once nobody holds it.
    if (conn_.is_open()) conn_.close();
    const auto now = std::chrono::steady_clock::now();
    if (now < next_reopen_) return;
    // Set before the attempt, so a failed one also delays the next.
    next_reopen_ = now + kReopenEvery;
    auto fresh = connect(path_, mode_);
    Result<void> prepared;
    if (fresh.ok())
        for (const auto& prepare : prepares_) {
            // One failing prepare step rejects the new connection as a whole; conn_ then stays
            // closed.
            prepared = prepare(fresh.value());
            if (!prepared.ok()) break;
        }
    if (!fresh.ok() || !prepared.ok()) {
        const std::string error = fresh.ok() ? prepared.error() : fresh.error();
        // A repeated error is logged once, until it changes or a reopening succeeds.
        if (error != last_error_)
            log::warn(kLogTarget, "database cannot open again yet", {{"path", path_}, {"error", error}});
        last_error_ = error;
        return;
    }
    conn_ = std::move(fresh.value());
    last_error_.clear();
    ++reopens_;
    log::info(kLogTarget, "database opened again from its files", {{"path", path_}});
}

Result<SharedConnectionPtr> open_connection(std::string_view path, AccessMode mode) {
    auto conn = connect(path, mode);
    if (!conn.ok()) return Err{conn.error()};
    const std::string key = canonical_key(path);
    return std::make_shared<SharedConnection>(std::move(conn.value()), apply_barrier_for(key), use_gate_for(key),
                                              std::string(path), mode);
}

}  // namespace corvane::duckdb
