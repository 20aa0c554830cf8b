#pragma once
// The bodies of the dashboard's answers: the statistics, the settings shown
// and the feedback counts.
//
// Each is written compactly with its keys in declared order
// (corvane/api/body_forms.hpp); lists are always written, except
// `store_problems` and `config_problems`, left out when empty; 32-bit floats
// in their shortest form, NaN and infinities as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/api/body_forms.hpp"
#include "corvane/config/config_problem.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/event_db/event_db.hpp"

namespace brenlow::admin {

struct TemplateFeedback {
    std::string template_;  // key `template`
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct UserFeedback {
    std::string user_id;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct SessionFeedback {
    std::string session_id;
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
};

struct FeedbackStats {
    std::int64_t likes = 0;
    std::int64_t dislikes = 0;
    std::int64_t cleared = 0;
    std::vector<TemplateFeedback> by_template;
    std::vector<UserFeedback> by_user;
    std::vector<SessionFeedback> by_session;
};

struct SystemStats {
    float cpu_percent = 0.0f;
    std::uint64_t mem_used_bytes = 0;
    std::uint64_t mem_total_bytes = 0;
    float mem_percent = 0.0f;
};

struct DashboardSettings {
    std::string version = "0.1.0";
    std::string provider_model;
    std::string provider_base_url;
    std::uint64_t concurrency_limit = 0;
    std::uint64_t session_ttl_secs = 0;
    bool live_reload = false;
    bool admin_auth_enabled = false;
    std::uint64_t admin_token_count = 0;
    bool web_login_enabled = false;
    std::uint64_t web_user_count = 0;
};

struct DashboardStats {
    std::uint64_t uptime_secs = 0;
    SystemStats system;
    std::uint64_t active_sessions = 0;
    std::int64_t total_sessions = 0;
    std::uint64_t active_processes = 0;
    std::uint64_t agent_templates = 0;
    std::uint64_t budget_groups = 0;
    std::uint64_t live_spent_tokens = 0;
    // What the groups counted there spent over their lives, and since when
    // the oldest of them counts (RFC 3339, UTC; absent without a group).
    std::uint64_t budget_spent_total = 0;
    std::optional<std::string> budget_spent_since;
    std::int64_t series_bucket_secs = 0;
    std::vector<corvane::UsageBucket> series;
    DashboardSettings settings;
    // Stores that cannot write now, could not be opened, or started afresh
    // after their file was found damaged, one sentence each (present only
    // when there are any).
    std::vector<std::string> store_problems;
    // The agent, tool and hook files that did not read at the last load
    // (present only when there are any).
    std::vector<corvane::config::ConfigProblem> config_problems;
};

}  // namespace brenlow::admin

namespace corvane::config {

template <>
struct Describe<brenlow::admin::TemplateFeedback> {
    using T = brenlow::admin::TemplateFeedback;
    static constexpr std::string_view name = "TemplateFeedback";
    static constexpr auto fields = std::tuple{
        field("template", &T::template_), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<brenlow::admin::UserFeedback> {
    using T = brenlow::admin::UserFeedback;
    static constexpr std::string_view name = "UserFeedback";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(user_id), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<brenlow::admin::SessionFeedback> {
    using T = brenlow::admin::SessionFeedback;
    static constexpr std::string_view name = "SessionFeedback";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(session_id), CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared),
    };
};

template <>
struct Describe<brenlow::admin::FeedbackStats> {
    using T = brenlow::admin::FeedbackStats;
    static constexpr std::string_view name = "FeedbackStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(likes), CORVANE_FIELD(dislikes), CORVANE_FIELD(cleared), CORVANE_FIELD(by_template),
        CORVANE_FIELD(by_user), CORVANE_FIELD(by_session),
    };
};

template <>
struct Describe<brenlow::admin::SystemStats> {
    using T = brenlow::admin::SystemStats;
    static constexpr std::string_view name = "SystemStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(cpu_percent), CORVANE_FIELD(mem_used_bytes), CORVANE_FIELD(mem_total_bytes),
        CORVANE_FIELD(mem_percent),
    };
};

template <>
struct Describe<brenlow::admin::DashboardSettings> {
    using T = brenlow::admin::DashboardSettings;
    static constexpr std::string_view name = "DashboardSettings";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(version), CORVANE_FIELD(provider_model), CORVANE_FIELD(provider_base_url),
        CORVANE_FIELD(concurrency_limit), CORVANE_FIELD(session_ttl_secs), CORVANE_FIELD(live_reload),
        CORVANE_FIELD(admin_auth_enabled), CORVANE_FIELD(admin_token_count), CORVANE_FIELD(web_login_enabled),
        CORVANE_FIELD(web_user_count),
    };
};

template <>
struct Describe<brenlow::admin::DashboardStats> {
    using T = brenlow::admin::DashboardStats;
    static constexpr std::string_view name = "DashboardStats";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(uptime_secs), CORVANE_FIELD(system), CORVANE_FIELD(active_sessions),
        CORVANE_FIELD(total_sessions), CORVANE_FIELD(active_processes), CORVANE_FIELD(agent_templates),
        CORVANE_FIELD(budget_groups), CORVANE_FIELD(live_spent_tokens), CORVANE_FIELD(budget_spent_total),
        CORVANE_FIELD(budget_spent_since, kOmitEmpty), CORVANE_FIELD(series_bucket_secs),
        CORVANE_FIELD(series), CORVANE_FIELD(settings), CORVANE_FIELD(store_problems, kOmitEmpty),
        CORVANE_FIELD(config_problems, kOmitEmpty),
    };
};

}  // namespace corvane::config
