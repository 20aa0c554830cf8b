#pragma once
// GET /v1/budgets: every budget group with its own account, its per-user
// accounts and its account templates, and one page of the processes with
// their accounts, money and tool counters and their tokens of the last hour.
// Read-only; what a caller sees follows its template list, nothing is refused.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/admin/services.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::admin {

inline constexpr std::string_view kBudgetsLogTarget = "brenlow::server_budgets";
// The window of the rate figures, in seconds.
inline constexpr std::uint64_t kWindowSecs = 3600;
inline constexpr std::uint64_t kDefaultLimit = 100;

// The account template of new per-user or per-session accounts (written in
// the form of the budget configuration).
struct BudgetTemplateInfo {
    std::uint32_t refill_per_sec = 0;
    std::uint32_t max_bucket = 0;
    std::optional<std::uint32_t> max_total;
};

struct UserBucketInfo {
    std::string user_key;
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    bool exhausted = false;
};

struct BudgetGroupInfo {
    std::string id;  // "bg-" and the first 8 characters of the identifier
    std::string label;
    std::uint32_t max_per_turn = 0;
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    bool exhausted = false;
    std::uint64_t processes = 0;
    std::uint64_t rate_tokens_per_window = 0;
    std::optional<BudgetTemplateInfo> per_user;
    std::uint64_t user_buckets = 0;
    std::uint32_t user_spent_total = 0;
    std::vector<UserBucketInfo> users;
    std::optional<BudgetTemplateInfo> per_session;
    // When the totals began (RFC 3339, UTC): the group's first start when
    // its spending is kept (spending_kept), this server's start otherwise.
    std::string since;
    bool spending_kept = false;
};

struct ProcessBudgetInfo {
    std::string pid;  // the full 36-character form
    std::string name;
    std::string state;
    std::optional<std::string> group;
    std::uint32_t max_per_turn = 0;
    double bucket_tokens = 0.0;
    std::uint32_t bucket_capacity = 0;
    std::uint32_t refill_per_sec = 0;
    std::uint32_t spent_total = 0;
    std::optional<std::uint32_t> max_total;
    std::uint32_t prompt_tokens = 0;
    std::uint32_t completion_tokens = 0;
    std::uint32_t cached_tokens = 0;
    std::uint64_t cost_micros = 0;
    std::uint64_t tool_calls = 0;
    std::uint64_t rate_tokens_per_window = 0;
};

struct BudgetsResponse {
    std::vector<BudgetGroupInfo> groups;
    std::vector<ProcessBudgetInfo> processes;
    std::uint64_t window_secs = kWindowSecs;
    std::uint64_t processes_total = 0;
};

}  // namespace brenlow::admin

// The records of the answer: their keys in the order they are written; a
// float that is not finite is written as null.
namespace corvane::config {

template <>
struct Describe<brenlow::admin::BudgetTemplateInfo> {
    using T = brenlow::admin::BudgetTemplateInfo;
    static constexpr std::string_view name = "BudgetTemplateInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(max_bucket), CORVANE_FIELD(max_total),
    };
};

template <>
struct Describe<brenlow::admin::UserBucketInfo> {
    using T = brenlow::admin::UserBucketInfo;
    static constexpr std::string_view name = "UserBucketInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(user_key), CORVANE_FIELD(bucket_tokens), CORVANE_FIELD(bucket_capacity),
        CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total), CORVANE_FIELD(exhausted),
    };
};

template <>
struct Describe<brenlow::admin::BudgetGroupInfo> {
    using T = brenlow::admin::BudgetGroupInfo;
    static constexpr std::string_view name = "BudgetGroupInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(id), CORVANE_FIELD(label), CORVANE_FIELD(max_per_turn), CORVANE_FIELD(bucket_tokens),
        CORVANE_FIELD(bucket_capacity), CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(spent_total),
        CORVANE_FIELD(max_total), CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens),
        CORVANE_FIELD(cached_tokens), CORVANE_FIELD(exhausted), CORVANE_FIELD(processes),
        CORVANE_FIELD(rate_tokens_per_window), CORVANE_FIELD(per_user), CORVANE_FIELD(user_buckets),
        CORVANE_FIELD(user_spent_total), CORVANE_FIELD(users), CORVANE_FIELD(per_session),
        CORVANE_FIELD(since), CORVANE_FIELD(spending_kept),
    };
};

template <>
struct Describe<brenlow::admin::ProcessBudgetInfo> {
    using T = brenlow::admin::ProcessBudgetInfo;
    static constexpr std::string_view name = "ProcessBudgetInfo";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(pid), CORVANE_FIELD(name), CORVANE_FIELD(state), CORVANE_FIELD(group),
        CORVANE_FIELD(max_per_turn), CORVANE_FIELD(bucket_tokens), CORVANE_FIELD(bucket_capacity),
        CORVANE_FIELD(refill_per_sec), CORVANE_FIELD(spent_total), CORVANE_FIELD(max_total),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cached_tokens),
        CORVANE_FIELD(cost_micros), CORVANE_FIELD(tool_calls), CORVANE_FIELD(rate_tokens_per_window),
    };
};

template <>
struct Describe<brenlow::admin::BudgetsResponse> {
    using T = brenlow::admin::BudgetsResponse;
    static constexpr std::string_view name = "BudgetsResponse";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(groups), CORVANE_FIELD(processes), CORVANE_FIELD(window_secs), CORVANE_FIELD(processes_total),
    };
};

}  // namespace corvane::config

namespace brenlow::admin {

// The answer as a JSON value, keys in declared order.
template <corvane::config::DescribedStruct T>
corvane::Json to_json(const T& v) {
    return corvane::config::to_json(v);
}

// The picture that `principal` may see: every visible group (sorted by
// `spent_total`, highest first), the page of visible processes (sorted the
// same way before paging) and their number before paging.
boost::asio::awaitable<BudgetsResponse> collect_budgets(const admin::Services& state, server::Principal principal,
                                                        server::PageQuery page);

// GET /v1/budgets (admin route): always 200.
boost::asio::awaitable<listener::HttpResponse> list_budgets(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx);

}  // namespace brenlow::admin
