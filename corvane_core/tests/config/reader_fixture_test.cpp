// Every reader, run over the cases of the fixture files: each case names a
// reader, gives its input (YAML lines, JSON text, a JSON value or a script
// value) and expects either members of the value read (written as JSON with
// every key) or the exact failure text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "corvane/config/bench_file.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/demo_config.hpp"
#include "corvane/config/email_config.hpp"
#include "corvane/config/hook_file.hpp"
#include "corvane/config/monitors_file.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/route_file.hpp"
#include "corvane/config/server_config_file.hpp"
#include "corvane/config/tagged.hpp"
#include "corvane/config/site_config.hpp"
#include "corvane/config/telegram_config.hpp"
#include "corvane/config/vk_config.hpp"
#include "corvane/config/warning_rule.hpp"
#include "corvane/config/workflow_step_status.hpp"
#include "corvane/config/workflow_triggers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/platform/env.hpp"
#include "fixture_support.hpp"

using namespace corvane;
using namespace corvane::config;

namespace {

// Declarations that exercise what no configuration type of this library
// uses yet: a strict structure with a usize key, and a union tagged by `op`.
struct StrictProbe {
    std::string a;
    std::optional<std::uint64_t> count;
};

struct OpProbe {
    struct Add {
        std::int64_t n;
    };
    struct Neg {};
    using Variant = std::variant<Add, Neg>;
    static constexpr std::array<std::string_view, 2> kTags{"add", "neg"};
    Variant value;
};

// The rules tool files are read with.
constexpr ReadRules kProbeRules{
    .range_as_type = true, .enum_expectation = "a YAML tag starting with '!'", .unplaced_start = true};

}  // namespace

namespace corvane::config {

template <>
struct Describe<StrictProbe> {
    static constexpr std::string_view name = "StrictProbe";
    static constexpr bool strict = true;
    static constexpr auto fields = std::tuple{
        field("a", &StrictProbe::a, kRequired),
        field("count", &StrictProbe::count).expecting("usize"),
    };
};

template <>
struct Describe<OpProbe::Add> {
    static constexpr std::string_view name = "OpProbe::Add";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{field("n", &OpProbe::Add::n, kRequired)};
};

template <>
struct Describe<OpProbe::Neg> {
    static constexpr std::string_view name = "OpProbe::Neg";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple<>{};
};

template <>
struct Describe<OpProbe> {
    static constexpr std::string_view name = "OpProbe";
    static constexpr bool tagged = true;
    static constexpr std::string_view tag_key = "op";
};

}  // namespace corvane::config

namespace {

using Output = Result<Json, ConfigError>;
using Reader = std::function<Output(const Json& kase)>;

const WriteOptions kAll{.keep_secrets = true};

template <class T>
Output written(Result<T, ConfigError> r) {
    if (!r) return Err{std::move(r.error())};
    return to_json(*r, kAll);
}

template <class T>
Output yaml(const Json& c) {
    return written(read_yaml_text<T>(testkit::text_of(c.at("yaml"))));
}

// A typed read with the rules of tool files.
template <class T>
Output with_rules(const Json& c) {
    return written(read_yaml_text<T>(testkit::text_of(c.at("yaml")), {}, kProbeRules));
}

template <class T>
Output json_text(const Json& c) {
    return written(read_json_text<T>(c.at("json_text").get<std::string>()));
}

template <class T>
Output json_value(const Json& c) {
    return written(read_json_value<T>(c.at("json")));
}

template <class T>
Output script(const Json& c) {
    return written(from_dynamic<T>(testkit::script_value(c.at("script"))));
}

// A writer's text, for cases that check what is written.
template <class T, class W>
Reader writes(W write) {
    return [write](const Json& c) -> Output {
        auto r = read_yaml_text<T>(testkit::text_of(c.at("yaml")));
        if (!r) return Err{std::move(r.error())};
        return Json(write(*r));
    };
}

Output hook_file(const Json& c) {
    auto r = read_hook_file(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    if (!*r) return Json{{"kind", nullptr}};
    return Json{{"kind", std::string(to_text((*r)->kind()))},
                {"config", std::visit([](const auto& v) { return to_json(v, kAll); }, (*r)->config)}};
}

Output route_file(const Json& c) {
    auto r = read_route_file(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    if (!*r) return Json{{"kind", nullptr}};
    return Json{{"kind", std::string(to_text((*r)->kind()))},
                {"config", std::visit([](const auto& v) { return to_json(v, kAll); }, (*r)->config)}};
}

Output warning_rules(const Json& c) {
    auto doc = config_yaml::parse_document(testkit::text_of(c.at("yaml")));
    if (!doc) return Err{std::move(doc.error())};
    return to_json(warning_rules_from_document(*doc));
}

// server.yaml: the configuration, whether it equals the defaults, and the
// warnings of the read.
Output server_config(const Json& c) {
    auto r = config_yaml::read_server_config_text(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    Json warnings = Json::array();
    for (const auto& w : r->warnings) warnings.push_back(w.text());
    return Json{{"is_default", r->config == ServerConfig{}},
                {"config", to_json(r->config, kAll)},
                {"warnings", warnings}};
}

// The key each provider section resolves, and the client built from it, with
// the key variables set as the case's `env` says (null: unset; {"$bytes": [...]}:
// raw bytes) and unset otherwise.
Output provider_keys(const Json& c) {
    platform::ScopedEnv env;
    env.unset(kApiKeyEnv).unset(kVendorApiKeyEnv);
    const Json vars = c.value("env", Json::object());
    for (const auto& [name, value] : vars.items()) {
        if (value.is_null()) {
            env.unset(name);
        } else if (value.is_object()) {  // {"$bytes": [...]}: a value that is no UTF-8 text
            const auto bytes = value.at("$bytes").get<std::vector<unsigned char>>();
            env.set(name, std::string(bytes.begin(), bytes.end()));
        } else {
            env.set(name, value.get<std::string>());
        }
    }
    auto r = config_yaml::read_server_config_text(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    auto describe = [](const ProviderConfig& p) {
        auto client = std::dynamic_pointer_cast<OpenAiProvider>(p.build_client());
        Json built = client ? Json{{"base_url", client->base_url()}, {"model", client->model()}} : Json(nullptr);
        return Json{{"key", p.resolve_api_key()}, {"client", built}};
    };
    Json models = Json::object();
    for (const auto& [name, p] : r->config.models) models[name] = describe(p);
    return Json{{"provider", describe(r->config.provider)}, {"models", models}};
}

// The cron jobs that the triggers of several workflows become, in order.
Output workflow_trigger_jobs(const Json& c) {
    Json jobs = Json::array();
    for (const auto& w : c.at("workflows")) {
        auto triggers = read_yaml_text<WorkflowTriggers>(testkit::text_of(w.at("yaml")));
        if (!triggers) return Err{std::move(triggers.error())};
        for (const auto& job : workflow_trigger_jobs(w.at("name").get<std::string>(), *triggers))
            jobs.push_back(to_json(job, kAll));
    }
    return jobs;
}

const std::map<std::string, Reader>& readers() {
    static const std::map<std::string, Reader> all = {
        {"document", [](const Json& c) { return config_yaml::parse_document(testkit::text_of(c.at("yaml"))); }},
        {"cron_file", yaml<CronFile>},
        {"cron_job", yaml<CronJobSpec>},
        {"cron_sink", yaml<CronSink>},
        {"budgets_file", yaml<BudgetsFile>},
        {"budget_group", yaml<BudgetGroupConfig>},
        {"budget_messages", yaml<BudgetMessagesConfig>},
        {"agent_config", yaml<AgentConfig>},
        {"agents_file", yaml<AgentsFile>},
        {"telegram", yaml<TelegramConfig>},
        {"email", yaml<EmailConfig>},
        {"vk", yaml<VkConfig>},
        {"smtp", yaml<SmtpConfig>},
        {"memory", yaml<MemoryConfig>},
        {"faq_cache", yaml<FaqCacheConfig>},
        {"escalate", yaml<EscalateConfig>},
        {"inject", yaml<InjectConfig>},
        {"script_hook", yaml<ScriptHookConfig>},
        {"http_route", yaml<HttpRouteConfig>},
        {"static_route", yaml<StaticRouteConfig>},
        {"hook_file", hook_file},
        {"route_file", route_file},
        {"cron_job_json_text", json_text<CronJobSpec>},
        {"cron_job_json_value", json_value<CronJobSpec>},
        {"cron_job_json_object",
         [](const Json& c) { return written(CronJobSpec::from_json_object(c.at("json"))); }},
        {"cron_sink_json_text", json_text<CronSink>},
        {"cron_sink_json_value", json_value<CronSink>},
        {"cron_job_script", script<CronJobSpec>},
        {"cron_sink_script", script<CronSink>},
        {"cron_retry_script",
         [](const Json& c) { return written(CronRetry::from_dynamic_map(testkit::script_value(c.at("script")))); }},
        {"warning_rule", [](const Json& c) { return written(WarningRule::from_json_value(c.at("json"))); }},
        {"warning_rule_object", [](const Json& c) { return written(WarningRule::from_json_object(c.at("json"))); }},
        {"warning_rules", warning_rules},
        {"agent_config_text", writes<AgentConfig>([](const AgentConfig& a) { return a.write_json(); })},
        {"agent_config_value",
         writes<AgentConfig>([](const AgentConfig& a) { return to_json_text(a.serialize()); })},
        {"cron_job_text", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_json(); })},
        {"cron_job_stored", writes<CronJobSpec>([](const CronJobSpec& j) { return j.write_stored_json(); })},
        {"cron_job_value", writes<CronJobSpec>([](const CronJobSpec& j) { return to_json_text(j.serialize()); })},
        {"email_text", writes<EmailConfig>([](const EmailConfig& e) { return json_text(e); })},
        {"server_config", server_config},
        {"provider_keys", provider_keys},
        {"workflow_triggers", yaml<WorkflowTriggers>},
        {"workflow_trigger_jobs", workflow_trigger_jobs},
        {"step_list",
         [](const Json& c) { return written(WorkflowStepStatus::read_list(c.at("json_text").get<std::string>())); }},
        {"bench_file", yaml<BenchFile>},
        {"bench_file_summary", yaml<BenchFileSummary>},
        {"agent_name", yaml<AgentNameOnly>},
        {"site_config", yaml<SiteConfig>},
        {"demo_config", yaml<DemoConfig>},
        {"monitors_file", yaml<MonitorsFile>},
        {"strict_probe", yaml<StrictProbe>},
        {"strict_probe_tool_rules", with_rules<StrictProbe>},
        {"cron_job_tool_rules", with_rules<CronJobSpec>},
        {"op_probe", yaml<OpProbe>},
    };
    return all;
}

struct Case {
    std::string file;
    Json data;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.file << ": " << c.data.dump(); }
};

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const char* file : {"document.json", "scalars.json", "agent_config.json", "budgets.json",
                             "cron_yaml.json", "cron_json.json", "cron_script.json", "cron_sink.json", "smtp.json",
                             "channels.json", "routes.json", "hooks.json", "warning_rules.json", "writers.json",
                             "server_config.json", "server_provider.json", "server_logging.json", "server_auth.json",
                             "workflow_records.json", "bench_records.json", "site_records.json",
                             "monitor_records.json"}) {
        for (const auto& c : testkit::load_fixture(file)) out.push_back({file, c});
    }
    return out;
}

class ReaderFixture : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderFixture, ReadsAsExpected) {
    const Json& c = GetParam().data;
    const std::string reader = c.at("read").get<std::string>();
    ASSERT_TRUE(readers().count(reader)) << "no reader " << reader;
    Output out = readers().at(reader)(c);
    if (c.contains("error")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_EQ(out.error().text(), c.at("error").get<std::string>());
    } else if (c.contains("error_contains")) {
        ASSERT_FALSE(out.ok()) << "read succeeded: " << out->dump();
        EXPECT_NE(out.error().text().find(c.at("error_contains").get<std::string>()), std::string::npos)
            << out.error().text();
    } else {
        ASSERT_TRUE(out.ok()) << out.error().text();
        if (c.contains("expect")) {
            EXPECT_TRUE(testkit::contains(*out, c.at("expect")));
        }
        if (c.contains("exactly")) {
            EXPECT_EQ(*out, c.at("exactly")) << out->dump();
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file.substr(0, info.param.file.find('.')) + "_" +
                       info.param.data.at("name").get<std::string>();
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Config, ReaderFixture, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
