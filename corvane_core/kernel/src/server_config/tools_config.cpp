#include "corvane/server_config/tools_config.hpp"

#include "corvane/http/host_entry.hpp"

namespace corvane::config {

void warn_unusable_hosts(const ToolsConfig& tools, const Node* node, const std::string& path, std::string_view file,
                         std::vector<ConfigError>& out) {
    const auto& hosts = tools.allow_hosts;
    const Node* list = follow_aliases(map_member(node, "allow_hosts"));
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (http::parse_host_entry(hosts[i])) continue;
        ConfigError w;
        w.message = "'" + hosts[i] + "' is no host or host:port; it admits nothing";
        w.path = path + ".allow_hosts[" + std::to_string(i) + "]";
        w.file = std::string(file);
        if (list && list->kind == NodeKind::Seq && i < list->items.size())
            if (const Node* at = follow_aliases(list->items[i])) w.mark = at->mark;
        out.push_back(std::move(w));
    }
}

}  // namespace corvane::config
