// DuckDB functions: the context is fetched before the database is touched,
// also for a path without placeholders.
#include "corvane/util/json.hpp"
#include "natives.hpp"

namespace corvane::script_engine::rhai::natives {

namespace {
constexpr std::int64_t kDefaultRowLimit = 100;
}  // namespace

NativeResult db_query(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    const std::int64_t limit = a.size() > 2 ? integer(a, 2) : kDefaultRowLimit;
    return json_result(host_db_query(*call, text(a, 0), text(a, 1), limit));
}

NativeResult db_execute(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    auto changed = host_db_execute(*call, text(a, 0), text(a, 1));
    if (!changed.ok()) return fail(std::move(changed.error()));
    return Value(static_cast<std::int64_t>(*changed));
}

NativeResult db_schema(NativeContext& ctx, Args a) {
    auto call = current_call_tag(ctx);
    if (!call.ok()) return Err{std::move(call.error())};
    const std::optional<std::string> table = a.size() > 1 ? std::optional<std::string>(text(a, 1)) : std::nullopt;
    auto schema = host_db_schema(*call, text(a, 0), table);
    if (!schema.ok()) return fail(std::move(schema.error()));
    return Value(std::move(*schema));
}

}  // namespace corvane::script_engine::rhai::natives
