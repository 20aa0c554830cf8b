#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/log/log.hpp"
#include "corvane/config/text_file.hpp"

namespace corvane::config {

std::optional<BudgetsFile> load_budgets_file(const std::string& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    auto file = config_yaml::read_budgets_file(*text);
    if (!file) {
        log::warn(kConfigLogTarget, "Cannot parse " + path + ": " + file.error().text());
        return std::nullopt;
    }
    return std::move(*file);
}

void apply_budget_overrides(std::vector<AgentConfig>& templates, const BudgetsFile& budgets) {
    for (auto& t : templates) {
        for (const auto& entry : budgets.agents) {
            if (entry.template_ != t.name) continue;
            if (entry.group) {
                t.budget_group = entry.group;
                log::info(kConfigLogTarget, "Template '" + t.name + "' attached to budget group '" + *entry.group +
                                                "' (budgets.yaml)");
            }
            if (entry.budget) {
                t.budget = entry.budget;
                log::info(kConfigLogTarget, "Template '" + t.name + "' budget overridden (budgets.yaml)");
            }
            break;
        }
    }
}

}  // namespace corvane::config
