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
#include <vector>

#include "brenlow/admin/admin_api.hpp"
#include "brenlow/server/router.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::server_budgets {

inline constexpr std::string_view kLogTarget = "brenlow::server_budgets";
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

// JSON objects with the keys in declared order; a float that is not finite
// is written as null.
corvane::Json to_json(const BudgetTemplateInfo& v);
corvane::Json to_json(const UserBucketInfo& v);
corvane::Json to_json(const BudgetGroupInfo& v);
corvane::Json to_json(const ProcessBudgetInfo& v);
corvane::Json to_json(const BudgetsResponse& v);

// The picture that `principal` may see: every visible group (sorted by
// `spent_total`, highest first), the page of visible processes (sorted the
// same way before paging) and their number before paging.
boost::asio::awaitable<BudgetsResponse> collect_budgets(const server::AppState& state, Principal principal,
                                                        server::PageQuery page);

// GET /v1/budgets (admin route): always 200.
boost::asio::awaitable<server::HttpResponse> list_budgets(server::RequestContext& ctx);

}  // namespace brenlow::server_budgets
