/*
 * Holds the process-wide tables of hook, sink, source and channel kinds and the routes that
 * plug-ins register. publish fills them, the lookups hand out copies, and one mutex guards the
 * tables together with the data folder.
 */
#include "corvane_plugin_host/registry/registry.hpp"

namespace corvane::plugin_host {

PluginRegistry& PluginRegistry::instance() {
    static PluginRegistry* registry = new PluginRegistry();  // lives until the process ends
    return *registry;
}

void PluginRegistry::publish(const Registrations& registrations, const PluginRef& plugin) {
    std::lock_guard lock(mu_);
    auto enter = [&](KindMap& map, const std::vector<KindRegistration>& kinds) {
        // The last plug-in to publish a name wins: if A and then B register the same kind, lookups
        // return B's descriptor and B's plug-in reference.
        for (const auto& kind : kinds) map.insert_or_assign(kind.name, ProviderEntry{kind.descriptor, plugin});
    };
    enter(hook_kinds_, registrations.hooks);
    enter(sink_kinds_, registrations.sinks);
    enter(source_kinds_, registrations.sources);
    enter(channel_kinds_, registrations.channels);
    // Routes are appended without a check for duplicates, so two with the same path both stay, in
    // the order of publishing.
    for (const auto& route : registrations.routes)
        routes_.push_back(PluginRoute{route.name, route.path, route.handler, plugin, route.access});
}

std::optional<ProviderEntry> PluginRegistry::lookup(const KindMap& map, std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = map.find(std::string(name));
    if (it == map.end()) return std::nullopt;
    // Returning a copy lets the caller go on using the entry after the lock is gone, even when a
    // later publish replaces it in the map.
    return it->second;
}

std::optional<ProviderEntry> PluginRegistry::hook_kind(std::string_view name) const { return lookup(hook_kinds_, name); }
std::optional<ProviderEntry> PluginRegistry::sink_kind(std::string_view name) const { return lookup(sink_kinds_, name); }
std::optional<ProviderEntry> PluginRegistry::source_kind(std::string_view name) const {
    return lookup(source_kinds_, name);
}
std::optional<ProviderEntry> PluginRegistry::channel_kind(std::string_view name) const {
    return lookup(channel_kinds_, name);
}

std::vector<PluginRoute> PluginRegistry::routes() const {
    std::lock_guard lock(mu_);
    return routes_;
}

std::string PluginRegistry::data_dir() const {
    std::lock_guard lock(mu_);
    return data_dir_;
}

void PluginRegistry::set_data_dir(std::string dir) {
    std::lock_guard lock(mu_);
    data_dir_ = std::move(dir);
}

}  // namespace corvane::plugin_host
