/*
 * Runs one configured operation on the state store for a calling agent. load_config reads a tool
 * file and parse_config accepts or rejects it, so the code behind them can branch on plain
 * strings; definition describes the tool and its arguments. A call enters through
 * execute_in_context, which hands the blocking work to run: that settles the scope, then the key,
 * lets perform make the store call and prints the JSON answer. Failures travel up as strings until
 * run turns them into a failed ToolResult.
 */
#include "corvane_tools/state/state_tool.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "corvane/platform/run_blocking.hpp"
#include "corvane/state_store/state_backend.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tool_file/tool_file.hpp"
#include "corvane_tools/util/sorted_json.hpp"

namespace corvane::tools::state_tool {
namespace {

// perform and parameter_schema branch on these same names, so a new op needs a branch there as
// well as an entry here. The order shows in parse_config's error text.
constexpr std::array<std::string_view, 11> kOps{"get",  "set",   "delete",   "keys", "push", "list",
                                                 "range", "sadd", "smembers", "srem", "scard"};

std::string joined_ops() {
    std::string out;
    for (std::string_view op : kOps) {
        if (!out.empty()) out += ", ";
        out += op;
    }
    return out;
}

// An integer argument within the signed 64-bit range; anything else is not given.
std::optional<std::int64_t> int_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    // The unsigned case comes first because is_number_integer is true for unsigned numbers too.
    // 9223372036854775808, one above the signed maximum, thus counts as not given instead of
    // turning negative.
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// Picks the owner of the state. A missing id is an error rather than a reason to try another
// scope, so values do not end up under a different owner.
Result<StateScope, std::string> scope_of(const StateToolConfig& config, const ToolContext& ctx) {
    if (config.scope == "session") {
        if (!ctx.session_id) return Err{std::string("no session id — the caller is not in a session")};
        return StateScope{StateScope::Kind::Session, *ctx.session_id};
    }
    if (config.scope == "user") {
        if (!ctx.user_id) return Err{std::string("no user id — the caller is not in a session with a user")};
        return StateScope{StateScope::Kind::User, *ctx.user_id};
    }
    // What remains is `agent`, as parse_config lets no other scope through. The template's name is
    // the id, so agents spawned from one template get the same scope.
    if (!ctx.template_name) return Err{std::string("no agent template — the caller was not spawned from a template")};
    return StateScope{StateScope::Kind::Agent, *ctx.template_name};
}

std::string key_of(const StateToolConfig& config, const Json& args) {
    if (config.key_param && args.is_object()) {
        auto it = args.find(*config.key_param);
        if (it != args.end() && it->is_string()) {
            const std::string_view trimmed = util::trim_unicode(it->get_ref<const std::string&>());
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return config.key;
}

// The call's limit and offset win over the configured ones, and a negative offset becomes 0. With
// a configured offset of 20, a call without one starts at 20 and a call with -5 starts at 0.
ValueFilter page_of(const StateToolConfig& config, const Json& args, bool with_filter) {
    ValueFilter page;
    if (with_filter && config.filter) page = *config.filter;
    page.limit = int_arg(args, "limit");
    if (!page.limit) page.limit = config.limit;
    page.offset = std::max<std::int64_t>(int_arg(args, "offset").value_or(config.offset.value_or(0)), 0);
    return page;
}

StateTtl ttl_of(const StateToolConfig& config) {
    if (!config.ttl_secs) return std::nullopt;
    // The cap is applied before the multiplication, which could otherwise overflow. With a 64-bit
    // microsecond count it is 9223372036854 seconds. A configured 0 gives a zero duration, which
    // is not the same as the nullopt for no ttl.
    constexpr auto kMaxSecs = static_cast<std::uint64_t>(std::chrono::microseconds::max().count() / 1000000);
    return std::chrono::microseconds(static_cast<std::int64_t>(std::min(*config.ttl_secs, kMaxSecs)) * 1000000);
}

Json prop(const char* type, const char* description) {
    Json p{{"description", description}};
    // Without a type the schema accepts any JSON value, which is what the `value` argument needs.
    if (type) p["type"] = type;
    return p;
}

// The answer of the operation as JSON, or the store's message.
Result<Json, std::string> perform(const StateToolConfig& config, const StateBackend& store, const StateScope& scope,
                                  const std::string& key, const Json& args) {
    const std::string& op = config.op;
    // Points into args, so it must not outlive them. An explicit JSON null counts as given; an
    // absent `value` does not.
    const Json* value = nullptr;
    if (op == "set" || op == "push" || op == "sadd" || op == "srem") {
        if (args.is_object()) {
            if (auto it = args.find("value"); it != args.end()) value = &*it;
        }
        if (!value) return Err{std::string("argument 'value' is required")};
    }
    if (op == "get") {
        auto got = store.get(scope, key);
        if (!got) return Err{got.error()};
        // The result wraps an optional, which keeps a store error, an absent key and a found value
        // apart. The configured default answers for an absent key and is not written to the store.
        if (*got) return std::move(**got);
        return config.default_value.value_or(Json(nullptr));
    }
    if (op == "set") {
        if (auto r = store.set(scope, key, *value, ttl_of(config)); !r) return Err{r.error()};
        return Json{{"ok", true}};
    }
    if (op == "delete") {
        auto r = store.delete_(scope, key);
        if (!r) return Err{r.error()};
        return Json{{"deleted", *r}};
    }
    if (op == "keys") {
        auto rows = store.keys_page(scope, page_of(config, args, false));
        if (!rows) return Err{rows.error()};
        return state_key_rows_json(*rows);
    }
    if (op == "push") {
        auto seq = store.push(scope, key, *value, ttl_of(config));
        if (!seq) return Err{seq.error()};
        return Json{{"seq", *seq}};
    }
    // Both ops take the same paging and the configured filter, and differ just in the store call.
    if (op == "list" || op == "smembers") {
        const ValueFilter page = page_of(config, args, true);
        auto items = op == "list" ? store.list_filter(scope, key, page) : store.set_filter(scope, key, page);
        if (!items) return Err{items.error()};
        Json out = Json::array();
        for (auto& item : *items) out.push_back(std::move(item));
        return out;
    }
    if (op == "range") {
        // Missing bounds ask for the whole sequence, from 0 up to the largest signed 64-bit
        // number. The configured limit and offset play no part here.
        auto items = store.range(scope, key, int_arg(args, "from").value_or(0),
                                 int_arg(args, "to").value_or(std::numeric_limits<std::int64_t>::max()));
        if (!items) return Err{items.error()};
        Json out = Json::array();
        for (auto& item : *items) out.push_back(std::move(item));
        return out;
    }
    if (op == "sadd") {
        auto added = store.sadd(scope, key, *value, ttl_of(config));
        if (!added) return Err{added.error()};
        return Json{{"added", *added}};
    }
    if (op == "srem") {
        auto removed = store.srem(scope, key, *value);
        if (!removed) return Err{removed.error()};
        return Json{{"removed", *removed}};
    }
    auto count = store.scard(scope, key);
    if (!count) return Err{count.error()};
    return Json{{"count", *count}};
}

}  // namespace

// Has three outcomes: an error, an empty optional for a file of another kind, or the checked
// config. A file without a kind goes on to be read as a state tool.
Result<std::optional<StateToolConfig>, std::string> parse_config(std::string_view text, std::string_view file) {
    auto parsed = parse_tool_file(text, file);
    if (!parsed) return Err{parsed.error().text()};
    if (parsed->kind && *parsed->kind != "state_tool") return std::optional<StateToolConfig>();
    auto config = read_state_tool_config(text, file);
    if (!config) return Err{config.error().text()};
    // perform and scope_of rely on this check and the next one, since their last branches take
    // whatever is left without testing it.
    if (std::find(kOps.begin(), kOps.end(), config->op) == kOps.end())
        return Err{"state_tool '" + config->name + "': unknown op '" + config->op + "' (expected one of " +
                   joined_ops() + ")"};
    if (config->scope != "user" && config->scope != "session" && config->scope != "agent")
        return Err{"state_tool '" + config->name + "': unknown scope '" + config->scope +
                   "' (expected user | session | agent)"};
    return std::optional<StateToolConfig>(std::move(*config));
}

Result<std::optional<StateToolConfig>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    return parse_config(*text, path);
}

// The argument names must match those that key_of, page_of and perform look up. `get`, `delete`
// and `scard` offer no argument but the key override, and that just when key_param is configured.
Json parameter_schema(const StateToolConfig& config) {
    Json properties = Json::object();
    Json required = Json::array();
    if (config.key_param) properties[*config.key_param] = prop("string", "Key override (defaults to the configured key)");
    const std::string& op = config.op;
    if (op == "set" || op == "push" || op == "sadd" || op == "srem") {
        properties["value"] = prop(nullptr, "Value to store");
        required.push_back("value");
    } else if (op == "list" || op == "keys" || op == "smembers") {
        properties["limit"] = prop("integer", "Max items to return (overrides the configured default)");
        properties["offset"] = prop("integer", "0-based page offset");
    } else if (op == "range") {
        properties["from"] = prop("integer", "Inclusive start sequence (default 0)");
        properties["to"] = prop("integer", "Inclusive end sequence (default: last)");
    }
    return sorted_json(Json{{"properties", properties}, {"required", required}, {"type", "object"}});
}

ToolDefinition definition(const StateToolConfig& config) {
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    // A configured schema replaces the built one whole; the two are not merged.
    def.parameters = config.parameters ? *config.parameters : parameter_schema(config);
    def.ui = config.ui;
    return def;
}

ToolResult run(const StateToolConfig& config, const ToolContext& ctx, const Json& args) {
    auto fail = [&](const std::string& message) {
        return ToolResult::failure("state_tool '" + config.name + "' error: " + message);
    };
    if (!ctx.state_store) return fail("state store is not configured on this kernel");
    auto scope = scope_of(config, ctx);
    if (!scope) return fail(scope.error());
    const std::string key = key_of(config, args);
    auto answer = perform(config, *ctx.state_store, *scope, key, args);
    if (!answer) return fail(answer.error());
    // The replace handler writes U+FFFD for invalid UTF-8 in stored text, where the default
    // handler would throw.
    return ToolResult::ok(sorted_json(*answer).dump(2, ' ', false, Json::error_handler_t::replace));
}

// The scope's id comes from the caller's context, so a call without one has no state to work on
// and fails.
boost::asio::awaitable<ToolResult> StateTool::execute(Json) {
    co_return ToolResult::failure("state_tool '" + config_->name +
                                  "' requires caller context (no session/user/agent available)");
}

boost::asio::awaitable<ToolResult> StateTool::execute_in_context(ToolContext ctx, Json args, ProgressSink) {
    auto config = config_;
    // The lambda owns the context and the arguments and has its own copy of the config pointer, so
    // the work reads nothing through the tool object while it runs.
    auto work = [config, ctx = std::move(ctx), args = std::move(args)] { return state_tool::run(*config, ctx, args); };
    co_return co_await platform::run_blocking(std::move(work));
}

}  // namespace corvane::tools::state_tool
