/*
 * Checks the listener section's proxy list and binds that check to the section type. The explicit
 * instantiation at the end passes warn_unusable_proxies as a template argument, so the function's
 * signature must match what Section expects.
 */
#include "brenlow/listener/settings.hpp"

#include "brenlow/listener/client_address.hpp"
#include "corvane/config/register_section.hpp"

namespace brenlow::listener {

namespace config = corvane::config;

void warn_unusable_proxies(const ListenerConfig& listener, const config::Node* node, const std::string& path,
                           std::string_view file, std::vector<config::ConfigError>& out) {
    const auto& entries = listener.trusted_proxies;
    const config::Node* list = config::follow_aliases(config::map_member(node, "trusted_proxies"));
    // The index links a parsed entry to its YAML node, so both lists must keep the same order. A
    // bad second entry is reported as trusted_proxies[1].
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (parse_address_range(entries[i])) continue;
        config::ConfigError w;
        w.message = "'" + entries[i] + "' is no address or CIDR range; it trusts nothing";
        w.path = path + ".trusted_proxies[" + std::to_string(i) + "]";
        w.file = std::string(file);
        // The position is added only when a matching node exists; without one the warning still
        // goes out.
        if (list && list->kind == config::NodeKind::Seq && i < list->items.size())
            if (const config::Node* at = config::follow_aliases(list->items[i])) w.mark = at->mark;
        out.push_back(std::move(w));
    }
}

}  // namespace brenlow::listener

// Stands outside brenlow::listener because an explicit instantiation must be placed in a namespace
// that encloses the template's own.
template class corvane::config::Section<
    corvane::config::ServerConfig,
    brenlow::listener::ListenerConfig,
    &brenlow::listener::warn_unusable_proxies>;
