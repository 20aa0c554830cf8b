#pragma once
// The user registry on DuckDB: table `user_identities` in the file named by
// `user_db_path`, on the connection that every store of that file shares.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/util/bounded_map.hpp"
#include "corvane/util/result.hpp"
#include "corvane/kernel/user_registry.hpp"

namespace brenlow::identity {

inline constexpr std::string_view kUserRegistryLogTarget = "brenlow::user_registry";

class UserRegistryDb final : public corvane::UserRegistry {
public:
    explicit UserRegistryDb(corvane::duckdb::SharedConnectionPtr conn) : conn_(std::move(conn)) {}

    corvane::Result<std::string> resolve(corvane::Origin origin, const std::string& external_id) override;
    std::optional<std::string> known(corvane::Origin origin, const std::string& external_id) override;
    corvane::Result<std::uint64_t> merge_users(const std::string& survivor, const std::string& merged) override;
    corvane::Result<std::string> canonical_id(const std::string& id) override;
    corvane::Result<std::uint64_t> unlink_user(const std::string& id) override;
    corvane::Result<std::vector<corvane::UserIdentity>> list_identities() override;
    corvane::Result<bool> identity_exists(const std::string& id) override;

private:
    // Identities resolved before, so that a request of a known sender asks
    // the database nothing. Filled and emptied (by merges and unlinks) under
    // the connection's lock, so a change is never followed by a stale entry.
    static constexpr std::size_t kKnownCapacity = 65536;
    static constexpr std::chrono::hours kKnownFor{1};
    corvane::duckdb::SharedConnectionPtr conn_;
    corvane::util::BoundedMap<std::string> known_{kKnownCapacity};
};

// Creates the file's directory, takes the shared connection and runs the
// schema (table and index, both "IF NOT EXISTS"). DuckDB's or the file
// system's error text on failure.
corvane::Result<std::shared_ptr<UserRegistryDb>> open_user_registry(std::string_view path);

// The canonical id of any identity with that external id (any origin), or
// the id itself. The connection's lock must be held.
corvane::Result<std::string> canonical_for_external_id(corvane::duckdb::Connection& conn, const std::string& external_id);

// The id under which a front end files a sender: nothing for an absent or
// empty id; the raw id without a registry or when resolving fails (logged);
// the canonical id otherwise. Blocks on the database.
std::optional<std::string> resolve_user(const std::shared_ptr<corvane::UserRegistry>& registry,
                                        corvane::Origin origin, const std::optional<std::string>& external_id);

// The same, with the database work on the blocking pool.
boost::asio::awaitable<std::optional<std::string>> resolve_user_async(std::shared_ptr<corvane::UserRegistry> registry,
                                                                      corvane::Origin origin,
                                                                      std::optional<std::string> external_id);

}  // namespace brenlow::identity
