// The agent, hook, route and warning-rule readers of the fixture files (the
// front ends' sections are read in the server's tests).
#include "corvane/config/agent_config.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/config/config_yaml.hpp"
#include "corvane/hooks/escalate_config.hpp"
#include "corvane/hooks/faq_cache_config.hpp"
#include "corvane/hooks/hook_file.hpp"
#include "corvane/hooks/inject_config.hpp"
#include "corvane/hooks/memory_config.hpp"
#include "corvane/hooks/script_hook_config.hpp"
#include "corvane/route/route_config.hpp"
#include "corvane/route/route_file.hpp"
#include "corvane/values/warning_rule.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

namespace {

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

}  // namespace

void add_agent_readers(ReaderMap& readers) {
    readers.insert({
        {"document", [](const Json& c) { return config_yaml::parse_document(testkit::text_of(c.at("yaml"))); }},
        {"agent_config", yaml<AgentConfig>},
        {"agents_file", yaml<AgentsFile>},
        {"memory", yaml<MemoryConfig>},
        {"faq_cache", yaml<FaqCacheConfig>},
        {"escalate", yaml<EscalateConfig>},
        {"inject", yaml<InjectConfig>},
        {"script_hook", yaml<ScriptHookConfig>},
        {"http_route", yaml<HttpRouteConfig>},
        {"static_route", yaml<StaticRouteConfig>},
        {"hook_file", hook_file},
        {"route_file", route_file},
        {"warning_rule", [](const Json& c) { return written(WarningRule::from_json_value(c.at("json"))); }},
        {"warning_rule_object", [](const Json& c) { return written(WarningRule::from_json_object(c.at("json"))); }},
        {"warning_rules", warning_rules},
        {"agent_config_text", writes<AgentConfig>([](const AgentConfig& a) { return a.write_json(); })},
        {"agent_config_value",
         writes<AgentConfig>([](const AgentConfig& a) { return to_json_text(a.serialize()); })},
    });
}

}  // namespace corvane::config::fixture
