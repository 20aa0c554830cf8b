#pragma once
// The state tool's file (kind "state_tool"): one fixed operation on the
// key-value state store in the caller's scope. `op` and `scope` are free
// texts here; the factory checks them.
//
// Its `filter` is the state store's own ValueFilter: a mapping with the
// required keys `path` (text), `op` (a FilterOp) and `value` (any value).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/config/record.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "corvane/util/json.hpp"

namespace corvane::tools {

struct StateToolConfig {
    std::string kind = "state_tool";
    std::string name;
    std::string description;
    std::string op;     // get set delete keys push list range sadd smembers srem scard
    std::string scope;  // user, session or agent
    std::string key;
    std::optional<std::string> key_param;  // a call argument that replaces `key` when given
    std::optional<Json> default_value;     // `default`: what a get of an empty key returns
    std::optional<std::uint64_t> ttl_secs;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::optional<ValueFilter> filter;
    std::optional<Json> parameters;  // present (any shape): the argument schema as written
    std::optional<Json> ui;
};

Result<StateToolConfig, config::ConfigError> read_state_tool_config(std::string_view text,
                                                                    std::string_view file = {});

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<FilterOp> {
    static constexpr std::string_view name = "FilterOp";
    static constexpr std::array variants{
        named(FilterOp::Eq, "eq"),         named(FilterOp::Ne, "ne"),   named(FilterOp::Contains, "contains"),
        named(FilterOp::Prefix, "prefix"), named(FilterOp::Gt, "gt"),   named(FilterOp::Gte, "gte"),
        named(FilterOp::Lt, "lt"),         named(FilterOp::Lte, "lte"), named(FilterOp::Exists, "exists"),
    };
};

// Reads and writes `path`, `op` and `value`; the store's limit and offset
// are the caller's, not the file's.
CORVANE_CONFIG_RECORD(ValueFilter);
CORVANE_CONFIG_RECORD(tools::StateToolConfig);

}  // namespace corvane::config
