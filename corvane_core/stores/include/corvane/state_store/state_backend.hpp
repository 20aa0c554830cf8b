#pragma once
// The key-value state store as the rest of the system sees it: scalars,
// lists and sets under a key inside a scope (a session, a user or an agent
// template), each value with an optional time to live.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/config/boxed_value.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/syscall.hpp"

namespace corvane {

enum class StateKind : std::uint8_t { Scalar = 0, List = 1, Set = 2 };

// "scalar", "list", "set".
std::string_view state_kind_name(StateKind kind);

// One entry of a key listing.
struct StateKeyInfo {
    std::string key;
    StateKind kind = StateKind::Scalar;
    std::uint64_t size = 0;  // live values: 1 or 0 for a scalar, unexpired items or members otherwise

    friend bool operator==(const StateKeyInfo&, const StateKeyInfo&) = default;
};

// The comparison of a value filter.
enum class FilterOp : std::uint8_t { Eq, Ne, Contains, Prefix, Gt, Gte, Lt, Lte, Exists };

// "eq", "ne", "contains", "prefix", "gt", "gte", "lt", "lte", "exists".
std::string_view filter_op_name(FilterOp op);
std::optional<FilterOp> parse_filter_op(std::string_view word);

// What a filtered read selects and how many rows it returns.
struct ValueFilter {
    // A path into the stored JSON value without the leading "$." ("a.b",
    // "items[0].name"); absent means no condition.
    std::optional<std::string> path;
    FilterOp op = FilterOp::Eq;
    config::Boxed<Json> value;  // compared with (empty: null); unused by Exists
    // Absent or negative: 1000; 0 returns no rows.
    std::optional<std::int64_t> limit;
    // Negative counts as 0.
    std::int64_t offset = 0;
};

// A time to live; callers give whole seconds.
using StateTtl = std::optional<std::chrono::microseconds>;

class StateBackend {
public:
    virtual ~StateBackend() = default;

    virtual Result<void> set(const StateScope& scope, const std::string& key, const Json& value, StateTtl ttl) const = 0;
    // The live scalar, if any.
    virtual Result<std::optional<Json>> get(const StateScope& scope, const std::string& key) const = 0;
    // Removes the key with all its values; whether it was registered.
    virtual Result<bool> delete_(const StateScope& scope, const std::string& key) const = 0;

    // Appends to a list; the new item's sequence number.
    virtual Result<std::int64_t> push(const StateScope& scope, const std::string& key, const Json& value,
                                      StateTtl ttl) const = 0;
    // Live items with sequence numbers in [from, to], ascending.
    virtual Result<std::vector<Json>> range(const StateScope& scope, const std::string& key, std::int64_t from,
                                            std::int64_t to) const = 0;
    virtual Result<std::uint64_t> list_len(const StateScope& scope, const std::string& key) const = 0;

    // Adds a set member; false when an equal member is stored already.
    virtual Result<bool> sadd(const StateScope& scope, const std::string& key, const Json& member,
                              StateTtl ttl) const = 0;
    // Live members, ascending by their JSON text.
    virtual Result<std::vector<Json>> smembers(const StateScope& scope, const std::string& key) const = 0;
    virtual Result<bool> srem(const StateScope& scope, const std::string& key, const Json& member) const = 0;
    virtual Result<std::uint64_t> scard(const StateScope& scope, const std::string& key) const = 0;

    // Live list items that match, ascending by sequence number.
    virtual Result<std::vector<Json>> list_filter(const StateScope& scope, const std::string& key,
                                                  const ValueFilter& filter) const = 0;
    // Live set members that match, ascending by member hash.
    virtual Result<std::vector<Json>> set_filter(const StateScope& scope, const std::string& key,
                                                 const ValueFilter& filter) const = 0;

    // Keys of a scope in key order, paged by the filter's limit and offset.
    virtual Result<std::vector<StateKeyInfo>> keys_page(const StateScope& scope, const ValueFilter& filter) const = 0;
    virtual Result<std::vector<StateKeyInfo>> keys(const StateScope& scope) const = 0;
    // The first scope (in the given order) holding a live scalar under `key`.
    virtual Result<std::optional<std::pair<StateScope, Json>>> get_many(const std::vector<StateScope>& scopes,
                                                                       const std::string& key) const = 0;

    // Deletes expired values (and registrations left without values); the number of values.
    virtual Result<std::uint64_t> purge_expired() const = 0;
    // Deletes keys of scopes starting with `prefix` not written for `days`; the number of keys.
    virtual Result<std::uint64_t> purge_older_than(const std::string& prefix, std::int64_t days) const = 0;
    // Moves everything of `from` to `to` (the target wins on a clash); the number of rows moved.
    virtual Result<std::uint64_t> rename_scope(const StateScope& from, const StateScope& to) const = 0;
};

}  // namespace corvane

namespace corvane {

// A key listing as JSON: one {"key", "kind", "size"} object per row, in order.
Json state_key_rows_json(const std::vector<StateKeyInfo>& rows);

}  // namespace corvane
