#include "brenlow/startup/build_info.hpp"
#include "brenlow/server/http_server.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/time_format.hpp"

namespace brenlow::server {
namespace {

const char* condition_name(corvane::duckdb::StoreCondition condition) {
    switch (condition) {
        case corvane::duckdb::StoreCondition::Failing: return "failing";
        case corvane::duckdb::StoreCondition::Unavailable: return "unavailable";
        case corvane::duckdb::StoreCondition::MovedAside: return "moved_aside";
    }
    return "failing";
}

// The stores that cannot write now, could not be opened, or started afresh
// after their file was found damaged.
corvane::Json store_notices_json() {
    corvane::Json out = corvane::Json::array();
    for (const auto& notice : corvane::duckdb::store_notices()) {
        corvane::Json entry = corvane::Json::object();
        entry["condition"] = condition_name(notice.condition);
        entry["error"] = notice.error;
        if (!notice.moved_to.empty()) entry["moved_to"] = notice.moved_to;
        entry["path"] = notice.path;
        entry["since"] = corvane::util::format_rfc3339(notice.since);
        entry["store"] = notice.store;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

boost::asio::awaitable<corvane::Json> health(const ServeRequest& request) {
    std::vector<std::string> templates = co_await request.kernel->list_templates();
    std::string bound = corvane::platform::get_env("CORVANE_BIND").value_or(std::string(kDefaultBind));
    // Keys in ascending order.
    corvane::Json body = corvane::Json::object();
    body["bound_addr"] = bound;
    body["build"] = std::string(build_id());
    if (request.config_source) {
        auto guard = co_await request.config_source->read();
        body["config"] = guard->to_json();
    }
    // Not ok while a turn's records cannot be kept (turns are refused then).
    const auto blocked = corvane::duckdb::turn_records_blocked();
    body["ok"] = !blocked.has_value();
    if (blocked) body["problem"] = *blocked;
    if (auto notices = store_notices_json(); !notices.empty()) body["stores"] = std::move(notices);
    body["templates"] = templates;
    body["templates_count"] = templates.size();
    body["version"] = std::string(kVersion);
    co_return body;
}

}  // namespace brenlow::server
