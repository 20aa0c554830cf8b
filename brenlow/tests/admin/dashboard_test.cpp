// GET /v1/dashboard: counts as the caller may see them, host figures, the
// activity series and the settings summary.
#include <gtest/gtest.h>

#include "corvane/kernel/template_shelf.hpp"
#include "support/admin_handler_support.hpp"
#include "brenlow/admin/dashboard.hpp"
#include "corvane/kernel/budget_book.hpp"
#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/util/time_format.hpp"

using namespace brenlow;
using namespace brenlow::testkit;
using corvane::Json;

namespace {

using admin::DashboardHost;

// Most checks call the collector directly with a chosen caller, so they compare plain fields. The
// tests of the JSON shape go through the handler instead.
struct DashboardTest : AdminHandlerTest {
    // No principal stands for a caller without a template list, and so without limits. The host is
    // passed by reference because it keeps the start time between calls.
    brenlow::admin::DashboardStats collect(std::optional<server::Principal> principal, DashboardHost& host) {
        server::Principal who = principal.value_or(server::Principal{"anonymous", std::nullopt});
        const auto services = app::services_of<admin::Services>(*state);
        return corvane::testkit::run(admin::collect_dashboard(*services, std::move(who), host));
    }
    // Uses a new host each time, so uptime means nothing here; tests of uptime pass their own
    // host.
    brenlow::admin::DashboardStats collect(std::optional<server::Principal> principal = std::nullopt) {
        DashboardHost host;
        return collect(std::move(principal), host);
    }
    // The pid ties the session to a process, and the template name is what decides who may count
    // it.
    void add_session(const std::string& id, const std::string& template_name, const corvane::Pid& pid) {
        corvane::Session s;
        s.session_id = id;
        s.template_name = template_name;
        s.pid = pid;
        kernel().sessions().insert(std::move(s));
    }
    // Templates support (group "pool"), helper and billing (group "unused");
    // two groups named "pool", one "side" used only by support#2, one "other".
    void build_picture() {
        set_templates({{"support", "pool"}, {"helper", std::nullopt}, {"billing", "unused"}});
        // The two groups named "pool" are separate, so groups must be counted one by one and not
        // by distinct name.
        const auto pool = kernel().budgets().create_group("pool", corvane::Budget::unlimited());
        kernel().budgets().create_group("pool", corvane::Budget::unlimited());
        const auto side = kernel().budgets().create_group("side", corvane::Budget::unlimited());
        kernel().budgets().create_group("other", corvane::Budget::unlimited());
        const auto s = add_process("support", 10, pool);
        // A process named "support#2" belongs to the template support, while "support-old" only
        // shares the beginning of the name. Their spent tokens differ, so a wrong match changes
        // the sum: 10 + 40 = 50 for support, and 10 + 40 + 5 + 7 = 62 for all.
        add_process("support#2", 40, side);
        add_process("support-old", 5);
        const auto h = add_process("helper", 7);
        add_session("s1", "support", s);
        add_session("s2", "helper", h);
    }
};

TEST_F(DashboardTest, CountsFollowTheCallersTemplates) {
    build_picture();
    struct Case {
        std::optional<server::Principal> principal;
        std::uint64_t processes, spent, sessions, templates, groups;
    };
    // No principal sees everything, while restricted({}) has an empty list and sees nothing. A
    // permitted name that matches no template, like "missing", adds nothing to the template count
    // either.
    const std::vector<Case> cases = {
        {std::nullopt, 4, 62, 2, 3, 4},
        {restricted({}), 0, 0, 0, 0, 0},
        // Only the groups that its templates name (both named "pool"), not "side".
        {restricted({"support"}), 2, 50, 1, 1, 2},
        {restricted({"billing", "helper"}), 1, 7, 1, 2, 0},  // "unused" is not a live group
        {restricted({"missing"}), 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto stats = collect(c.principal);
        // Names the failing case in the output; a caller without a principal is labelled "admin".
        const std::string who = c.principal ? c.principal->name : "admin";
        EXPECT_EQ(stats.active_processes, c.processes) << who;
        EXPECT_EQ(stats.live_spent_tokens, c.spent) << who;
        EXPECT_EQ(stats.active_sessions, c.sessions) << who;
        EXPECT_EQ(stats.agent_templates, c.templates) << who;
        EXPECT_EQ(stats.budget_groups, c.groups) << who;
        EXPECT_EQ(stats.total_sessions, 0) << who;  // no event database
        EXPECT_TRUE(stats.series.empty()) << who;
    }
}

// The groups' totals over their lives, as far as the caller may see them,
// and since when the oldest of them counts.
TEST_F(DashboardTest, GroupTotalsOverTheirLivesFollowTheCallersTemplates) {
    set_templates({{"support", "pool"}, {"helper", std::nullopt}});
    // A budget without a limit that already carries a lifetime total, so no process has to spend
    // anything.
    auto spent = [](std::uint32_t n) {
        corvane::Budget b = corvane::Budget::unlimited();
        b.spent_total = n;
        return b;
    };
    const auto pool = kernel().budgets().create_group("pool", spent(120));
    const auto side = kernel().budgets().create_group("side", spent(30));
    // The start times are set by the kernel on creation, so they are read back instead of assumed.
    const auto pool_since = kernel().budgets().group(pool)->since();
    const auto side_since = kernel().budgets().group(side)->since();
    // The two groups may have been created at different moments, and an administrator sees the
    // earlier one.
    const auto oldest = corvane::util::format_rfc3339(std::min(pool_since, side_since));
    struct Case {
        std::optional<server::Principal> principal;
        std::uint64_t total;
        std::optional<std::string> since;
    };
    // The administrator gets 120 + 30 = 150. "support" sees only "pool", so both its sum and its
    // date come from that group. "helper" names no group, which gives a sum of 0 and no date at
    // all.
    const std::vector<Case> cases = {
        {std::nullopt, 150, oldest},
        {restricted({"support"}), 120, corvane::util::format_rfc3339(pool_since)},
        {restricted({"helper"}), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto stats = collect(c.principal);
        const std::string who = c.principal ? c.principal->name : "admin";
        EXPECT_EQ(stats.budget_spent_total, c.total) << who;
        EXPECT_EQ(stats.budget_spent_since, c.since) << who;
    }
}

TEST_F(DashboardTest, SeriesAndRecordedSessionsFromTheEventDatabase) {
    open_event_db();
    // One reading of the time serves all the records and the bounds below, so their ages are exact
    // relative to each other.
    const auto now = corvane::platform::utc_now();
    const auto p = corvane::Pid::new_random();
    auto& db = *state->event_db;
    db.record(corvane::events::SessionCreated{p, "s1", {}, "support", {}, now - std::chrono::hours(1)});
    db.record(corvane::events::SessionCreated{p, "s2", {}, "helper", {}, now - std::chrono::minutes(10)});
    // The series reaches back six hours, so this error must not appear in it, even for the
    // administrator.
    db.record(corvane::events::Error{p, std::string("s1"), {}, "old", now - std::chrono::hours(7)});
    struct Case {
        std::optional<server::Principal> principal;
        std::int64_t total_sessions;
        std::uint64_t created;  // sessions_created over the series
    };
    const std::vector<Case> cases = {
        {std::nullopt, 2, 2},
        {restricted({"support"}), 1, 1},
        {restricted({}), 0, 0},
    };
    const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto& c : cases) {
        const auto stats = collect(c.principal);
        EXPECT_EQ(stats.total_sessions, c.total_sessions);
        std::uint64_t created = 0, errors = 0;
        for (const auto& b : stats.series) {
            created += b.sessions_created;
            errors += b.errors;
            EXPECT_EQ(b.bucket_start % 300, 0);
            // Buckets start on multiples of 300, so the oldest may begin up to 300 seconds before
            // the six hour window. At 1000000 the window starts at 978400, its bucket starts at
            // 978300, and the bound is 978100.
            EXPECT_GT(b.bucket_start, unix_now - 21600 - 300);
        }
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(errors, 0u);  // seven hours old
        EXPECT_EQ(stats.series_bucket_secs, 300);
    }
}

TEST_F(DashboardTest, AFailedQueryLeavesTheSeriesEmptyAndTheCountsStand) {
    open_event_db();
    add_process("helper", 3);
    state->event_db->record(corvane::events::SessionCreated{corvane::Pid::new_random(), "s1", {}, "helper", {},
                                                            corvane::platform::utc_now()});
    // Shows that the series had something in it before the break; otherwise its being empty
    // afterwards would prove nothing.
    ASSERT_FALSE(collect().series.empty());
    break_event_db();  // the series reads `events`; the session count reads `session_history`
    const auto stats = collect();
    EXPECT_TRUE(stats.series.empty());
    // These two come from sources the break does not touch: the session history and the kernel's
    // live processes.
    EXPECT_EQ(stats.total_sessions, 1);
    EXPECT_EQ(stats.active_processes, 1u);
}

TEST_F(DashboardTest, UptimeCountsFromTheStart) {
    // Declared before the host, so that the host takes its start from the manual clock.
    corvane::platform::ScopedManualClock clock;
    DashboardHost host;
    // Half a second over 90, to pin that uptime is cut down to whole seconds and not rounded up.
    clock.advance(std::chrono::milliseconds(90500));
    // The first answer already shows the time since the start.
    EXPECT_EQ(collect(std::nullopt, host).uptime_secs, 90u);
    // Moves the start to now, so the 90 seconds before it no longer count and the next answer is
    // 5.
    host.set_started(corvane::platform::mono_now());
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(collect(std::nullopt, host).uptime_secs, 5u);
}

TEST_F(DashboardTest, HostFigures) {
    struct Case {
        corvane::platform::MemoryFigures memory;
        std::uint64_t used;
        float percent;
    };
    // The figures are total and available bytes: 1000 with 250 available gives 750 used, or 75
    // percent. A total of zero must give 0 percent and not a division by zero.
    const Case cases[] = {{{1000, 250}, 750, 75.0f}, {{0, 0}, 0, 0.0f}, {{4096, 4096}, 0, 0.0f}};
    for (const auto& c : cases) {
        const auto s = admin::system_stats(12.5f, c.memory);
        EXPECT_EQ(s.cpu_percent, 12.5f);
        EXPECT_EQ(s.mem_total_bytes, c.memory.total_bytes);
        EXPECT_EQ(s.mem_used_bytes, c.used);
        EXPECT_FLOAT_EQ(s.mem_percent, c.percent);
    }
    // The real figures depend on the machine, so only their bounds are checked.
    const auto live = collect().system;  // this host
    EXPECT_GT(live.mem_total_bytes, 0u);
    EXPECT_LE(live.mem_used_bytes, live.mem_total_bytes);
    EXPECT_GE(live.cpu_percent, 0.0f);
    EXPECT_LE(live.cpu_percent, 100.0f);
}

TEST_F(DashboardTest, SettingsSummaryWithoutTheProviderKey) {
    state->config.provider.model = "m-large";
    state->config.provider.base_url = "http://127.0.0.1:9/v1";
    state->config.provider.api_key = "sk-very-secret";
    state->config.kernel.concurrency_limit = 5;
    state->config.kernel.session_ttl_secs = 600;
    state->config.kernel.live_reload = false;
    // Taken before any tokens or users are set, to show both logins as off with counts of zero.
    const auto bare = collect().settings;
    EXPECT_FALSE(bare.admin_auth_enabled);
    EXPECT_EQ(bare.admin_token_count, 0u);
    EXPECT_FALSE(bare.web_login_enabled);
    EXPECT_EQ(bare.web_user_count, 0u);

    // The second token has an empty template list and so permits nothing, yet it counts like the
    // first.
    state->admin_tokens = std::vector<identity::AdminToken>{{"a", "tok-a-0123456789", std::nullopt},
                                                  {"b", "tok-b-0123456789", std::vector<std::string>{}}};
    state->users = {{"ann", "pw", std::nullopt}};
    auto res = get(admin::dashboard, "/v1/dashboard");
    EXPECT_EQ(res.status, listener::http::status::ok);
    // Searches the whole body and not only the settings, so the key may not turn up under any
    // other field.
    EXPECT_EQ(res.body.find("sk-very-secret"), std::string::npos);
    const Json body = json_of(res);
    // Compared as text, which pins the order of the fields as well as their values.
    EXPECT_EQ(body["settings"].dump(),
              R"({"version":"0.1.0","provider_model":"m-large","provider_base_url":"http://127.0.0.1:9/v1",)"
              R"("concurrency_limit":5,"session_ttl_secs":600,"live_reload":false,"admin_auth_enabled":true,)"
              R"("admin_token_count":2,"web_login_enabled":true,"web_user_count":1})");
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // An exact list in order. config_problems is not in it, because nothing failed to load.
    EXPECT_EQ(keys, (std::vector<std::string>{"uptime_secs", "system", "active_sessions", "total_sessions",
                                              "active_processes", "agent_templates", "budget_groups",
                                              "live_spent_tokens", "budget_spent_total", "series_bucket_secs",
                                              "series", "settings"}));
    // Without an event database the bucket width is still given, and the series is an empty array,
    // not null.
    EXPECT_EQ(body["series_bucket_secs"], 300);
    EXPECT_EQ(body["series"], Json::array());
}

// Where the provider runs is shown to administrators only: an operator
// limited to templates reads an empty address.
TEST_F(DashboardTest, TheProviderAddressIsForAdministratorsOnly) {
    state->config.provider.base_url = "http://vllm-gpu:8000/v1";
    EXPECT_EQ(collect().settings.provider_base_url, "http://vllm-gpu:8000/v1");
    // An operator with no templates is still a limited one and must not be taken for an
    // administrator.
    for (const auto& who : {restricted({"support"}), restricted({})}) {
        EXPECT_EQ(collect(who).settings.provider_base_url, "") << who.templates->size();
    }
}

// The files that did not read at the last load: all of them for an
// administrator, those of its own agents for an operator, in the body only
// when there are any.
TEST_F(DashboardTest, FilesThatDidNotReadAreListed) {
    // The kind is left unset and appears as "agent" in the body below.
    corvane::config::ConfigProblem shop;
    shop.file = "config/agents/support/agent.yaml";
    shop.line = 3;
    shop.error = "invalid type: string \"x\", expected a sequence at line 3 column 8";
    shop.agents = {"support"};
    shop.kept_previous = true;
    // No line is set for this one, and the body shows it as 0.
    corvane::config::ConfigProblem tool;
    tool.kind = corvane::config::ConfigFileKind::Tool;
    tool.file = "config/agents/billing/double.yaml";
    tool.error = "no tool engine recognized it (bad YAML, missing script, or unknown 'kind')";
    // Two agents share this file, so an operator of either one is to see it; "helper" alone is
    // enough below.
    tool.agents = {"billing", "helper"};
    corvane::config::ConfigLoadRecord record;
    record.problems = {shop, tool};
    kernel().templates().set_load_record(record);

    // Reduces the problems to their file names, keeping their order, so that each caller's view
    // compares as a plain list.
    auto files = [](const brenlow::admin::DashboardStats& stats) {
        std::vector<std::string> out;
        for (const auto& p : stats.config_problems) out.push_back(p.file);
        return out;
    };
    EXPECT_EQ(files(collect()), (std::vector<std::string>{shop.file, tool.file}));
    EXPECT_EQ(files(collect(restricted({"support"}))), std::vector<std::string>{shop.file});
    EXPECT_EQ(files(collect(restricted({"helper"}))), std::vector<std::string>{tool.file});
    EXPECT_TRUE(collect(restricted({"other"})).config_problems.empty());

    const Json body = json_of(get(admin::dashboard, "/v1/dashboard"));
    ASSERT_TRUE(body.contains("config_problems")) << body.dump();
    // Pins the field order and shows that the quotes inside the message are escaped.
    EXPECT_EQ(body["config_problems"][0].dump(),
              R"({"kind":"agent","file":"config/agents/support/agent.yaml","line":3,)"
              R"("error":"invalid type: string \"x\", expected a sequence at line 3 column 8",)"
              R"("agents":["support"],"kept_previous":true})");
    EXPECT_EQ(body["config_problems"][1]["kind"], "tool");
    EXPECT_EQ(body["config_problems"][1]["line"], 0);

    // A new record replaces the old one, so an empty one clears the problems. The key then
    // disappears from the body instead of holding an empty list.
    kernel().templates().set_load_record({});
    EXPECT_FALSE(json_of(get(admin::dashboard, "/v1/dashboard")).contains("config_problems"));
}

}  // namespace
