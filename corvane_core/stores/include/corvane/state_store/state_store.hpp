#pragma once
// The DuckDB implementation of StateBackend. Every StateStore opened on one
// file in the process shares that file's one connection (and its mutex),
// which every operation holds from its first statement to its return.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/duckdb/shared_connection.hpp"
#include "corvane/state_store/state_backend.hpp"

namespace corvane {

inline constexpr std::string_view kStateStoreTarget = "corvane_core::state_store";

class StateStore final : public StateBackend {
public:
    // Opens (or shares) the state database at `path`, creating its directory,
    // its tables and indexes. A write-ahead log that cannot be replayed is
    // moved aside and the file opened again. With `item_cap`, a push or sadd
    // keeps only the newest `item_cap` items or members of its key (at least 1).
    static Result<std::shared_ptr<StateStore>> open(const std::string& path,
                                                    std::optional<std::uint64_t> item_cap = std::nullopt);

    // The set-member key of a value: 64-bit FNV-1a of its canonical JSON text,
    // as 16 lower-case hexadecimal digits.
    static std::string member_hash(const Json& value);

    Result<void> set(const StateScope& scope, const std::string& key, const Json& value, StateTtl ttl) const override;
    Result<std::optional<Json>> get(const StateScope& scope, const std::string& key) const override;
    Result<bool> delete_(const StateScope& scope, const std::string& key) const override;
    Result<std::int64_t> push(const StateScope& scope, const std::string& key, const Json& value,
                              StateTtl ttl) const override;
    Result<std::vector<Json>> range(const StateScope& scope, const std::string& key, std::int64_t from,
                                    std::int64_t to) const override;
    Result<std::uint64_t> list_len(const StateScope& scope, const std::string& key) const override;
    Result<bool> sadd(const StateScope& scope, const std::string& key, const Json& member, StateTtl ttl) const override;
    Result<std::vector<Json>> smembers(const StateScope& scope, const std::string& key) const override;
    Result<bool> srem(const StateScope& scope, const std::string& key, const Json& member) const override;
    Result<std::uint64_t> scard(const StateScope& scope, const std::string& key) const override;
    Result<std::vector<Json>> list_filter(const StateScope& scope, const std::string& key,
                                          const ValueFilter& filter) const override;
    Result<std::vector<Json>> set_filter(const StateScope& scope, const std::string& key,
                                         const ValueFilter& filter) const override;
    Result<std::vector<StateKeyInfo>> keys_page(const StateScope& scope, const ValueFilter& filter) const override;
    Result<std::vector<StateKeyInfo>> keys(const StateScope& scope) const override;
    Result<std::optional<std::pair<StateScope, Json>>> get_many(const std::vector<StateScope>& scopes,
                                                               const std::string& key) const override;
    Result<std::uint64_t> purge_expired() const override;
    Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) const override;
    Result<std::uint64_t> rename_scope(const StateScope& from, const StateScope& to) const override;

    const duckdb::SharedConnectionPtr& connection() const { return db_; }

private:
    StateStore(duckdb::SharedConnectionPtr db, std::optional<std::uint64_t> item_cap)
        : db_(std::move(db)), item_cap_(item_cap) {}

    Result<std::vector<StateKeyInfo>> list_keys(const StateScope& scope, std::optional<std::int64_t> limit,
                                                std::int64_t offset) const;
    Result<std::vector<Json>> query_filtered(const StateScope& scope, const std::string& key,
                                             const ValueFilter& filter, std::string_view table,
                                             std::string_view order) const;

    duckdb::SharedConnectionPtr db_;
    std::optional<std::uint64_t> item_cap_;
};

}  // namespace corvane
