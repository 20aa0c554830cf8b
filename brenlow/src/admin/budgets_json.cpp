// The JSON forms of the budgets answer.
#include <cmath>

#include "brenlow/admin/budgets.hpp"

namespace brenlow::server_budgets {
namespace {

using corvane::Json;

// JSON has no form for infinity or NaN, so such a value is written as null.
Json finite(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

template <class T>
Json opt_object(const std::optional<T>& v) {
    // The key stays in the object with null when the value is absent, so clients see the same keys
    // either way.
    return v ? to_json(*v) : Json(nullptr);
}

template <class T>
Json list(const std::vector<T>& items) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace

// `max_bucket` is the capacity of the template's bucket, as template_info fills it. `max_total` is
// null when no total limit is set.
Json to_json(const BudgetTemplateInfo& v) {
    Json o = Json::object();
    o["refill_per_sec"] = v.refill_per_sec;
    o["max_bucket"] = v.max_bucket;
    o["max_total"] = corvane::json_or_null(v.max_total);
    return o;
}

// Only the token level passes through finite; the other numbers are written as they are.
Json to_json(const UserBucketInfo& v) {
    Json o = Json::object();
    o["user_key"] = v.user_key;
    o["bucket_tokens"] = finite(v.bucket_tokens);
    o["bucket_capacity"] = v.bucket_capacity;
    o["refill_per_sec"] = v.refill_per_sec;
    o["spent_total"] = v.spent_total;
    o["max_total"] = corvane::json_or_null(v.max_total);
    o["exhausted"] = v.exhausted;
    return o;
}

// `user_buckets` is the length of `users` as collect_budgets fills them. `per_user` and
// `per_session` are null for a group without such a template.
Json to_json(const BudgetGroupInfo& v) {
    Json o = Json::object();
    o["id"] = v.id;
    o["label"] = v.label;
    o["max_per_turn"] = v.max_per_turn;
    o["bucket_tokens"] = finite(v.bucket_tokens);
    o["bucket_capacity"] = v.bucket_capacity;
    o["refill_per_sec"] = v.refill_per_sec;
    o["spent_total"] = v.spent_total;
    o["max_total"] = corvane::json_or_null(v.max_total);
    o["prompt_tokens"] = v.prompt_tokens;
    o["completion_tokens"] = v.completion_tokens;
    o["cached_tokens"] = v.cached_tokens;
    o["exhausted"] = v.exhausted;
    o["processes"] = v.processes;
    o["rate_tokens_per_window"] = v.rate_tokens_per_window;
    o["per_user"] = opt_object(v.per_user);
    o["user_buckets"] = v.user_buckets;
    o["user_spent_total"] = v.user_spent_total;
    o["users"] = list(v.users);
    o["per_session"] = opt_object(v.per_session);
    return o;
}

// `group` is null both for a process without a group and for one whose group was not found. `pid`
// is the hyphenated form, not the short one used to match rates.
Json to_json(const ProcessBudgetInfo& v) {
    Json o = Json::object();
    o["pid"] = v.pid;
    o["name"] = v.name;
    o["state"] = v.state;
    o["group"] = corvane::json_or_null(v.group);
    o["max_per_turn"] = v.max_per_turn;
    o["bucket_tokens"] = finite(v.bucket_tokens);
    o["bucket_capacity"] = v.bucket_capacity;
    o["refill_per_sec"] = v.refill_per_sec;
    o["spent_total"] = v.spent_total;
    o["max_total"] = corvane::json_or_null(v.max_total);
    o["prompt_tokens"] = v.prompt_tokens;
    o["completion_tokens"] = v.completion_tokens;
    o["cached_tokens"] = v.cached_tokens;
    o["cost_micros"] = v.cost_micros;
    o["tool_calls"] = v.tool_calls;
    o["rate_tokens_per_window"] = v.rate_tokens_per_window;
    return o;
}

// `processes` holds one page and `processes_total` counts all the visible ones, so the two differ
// once paging cuts the list. `groups` is complete for the caller.
Json to_json(const BudgetsResponse& v) {
    Json o = Json::object();
    o["groups"] = list(v.groups);
    o["processes"] = list(v.processes);
    o["window_secs"] = v.window_secs;
    o["processes_total"] = v.processes_total;
    return o;
}

}  // namespace brenlow::server_budgets
