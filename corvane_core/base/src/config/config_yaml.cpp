#include "corvane/config/config_yaml.hpp"

#include "corvane/config/readers.hpp"

namespace corvane::config_yaml {

using namespace corvane::config;

Result<CronFile, ConfigError> read_cron_file(std::string_view text, std::string_view file) {
    return read_yaml_text<CronFile>(text, file);
}

Result<BudgetsFile, ConfigError> read_budgets_file(std::string_view text, std::string_view file) {
    return read_yaml_text<BudgetsFile>(text, file);
}

Result<AgentConfig, ConfigError> read_agent_config(std::string_view text, std::string_view file) {
    return read_yaml_text<AgentConfig>(text, file);
}

Result<AgentsFile, ConfigError> read_agents_file(std::string_view text, std::string_view file) {
    return read_yaml_text<AgentsFile>(text, file);
}

Result<FaqCacheConfig, ConfigError> read_faq_cache_config(std::string_view text, std::string_view file) {
    return read_yaml_text<FaqCacheConfig>(text, file);
}

Result<InjectConfig, ConfigError> read_inject_config(std::string_view text, std::string_view file) {
    return read_yaml_text<InjectConfig>(text, file);
}

Result<EscalateConfig, ConfigError> read_escalate_config(std::string_view text, std::string_view file) {
    return read_yaml_text<EscalateConfig>(text, file);
}

Result<MemoryConfig, ConfigError> read_memory_config(std::string_view text, std::string_view file) {
    return read_yaml_text<MemoryConfig>(text, file);
}

Result<ScriptHookConfig, ConfigError> read_script_hook_config(std::string_view text, std::string_view file) {
    return read_yaml_text<ScriptHookConfig>(text, file);
}

Result<HttpRouteConfig, ConfigError> read_http_route_config(std::string_view text, std::string_view file) {
    return read_yaml_text<HttpRouteConfig>(text, file);
}

Result<StaticRouteConfig, ConfigError> read_static_route_config(std::string_view text, std::string_view file) {
    return read_yaml_text<StaticRouteConfig>(text, file);
}

}  // namespace corvane::config_yaml
