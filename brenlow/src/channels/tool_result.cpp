#include "brenlow/channels/tool_result.hpp"
#include "corvane/kernel/tool_catalog.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::channels {

bool result_has_blocks(const corvane::Json* ui, const std::optional<corvane::Json>& visual) {
    if (visual) return true;
    if (!ui || !ui->is_object()) return false;
    return ui->contains("chart") || ui->contains("table") || ui->contains("result_blocks");
}

boost::asio::awaitable<std::optional<corvane::Json>> tool_ui(corvane::ToolCatalog& tools, const std::string& tool) {
    auto registry = co_await tools.read();
    auto it = registry->find(tool);
    if (it == registry->end()) co_return std::nullopt;
    co_return it->second.definition.ui.as_optional();
}

}  // namespace brenlow::channels
