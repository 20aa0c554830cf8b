// Initialising a plug-in: cv_plugin_init with the static table and a
// registrar whose callbacks collect what the plug-in announces.
#include <fmt/format.h>

#include "corvane_plugin_host/lib/abi_text.hpp"
#include "corvane_plugin_host/lib/call_context.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "corvane_plugin_host/registry/registry.hpp"

namespace corvane::plugin_host {
namespace {

struct Collector {
    std::vector<ToolRegistration> tools;
    Registrations kinds;
};

Collector& collector(Registrar* registrar) { return *static_cast<Collector*>(registrar->host_data); }

int32_t register_tool(Registrar* registrar, AbiStr name, ToolDescriptor descriptor, void* user) {
    collector(registrar).tools.push_back(ToolRegistration{read_abi_text(name), descriptor, user});
    return 0;
}

template <std::vector<KindRegistration> Registrations::*List>
int32_t register_kind(Registrar* registrar, AbiStr kind, const void* descriptor) {
    (collector(registrar).kinds.*List).push_back(KindRegistration{read_abi_text(kind), descriptor});
    return 0;
}

int32_t register_route(Registrar* registrar, AbiStr name, AbiStr path, uint32_t access, const void* handler) {
    collector(registrar).kinds.routes.push_back(RouteRegistration{
        read_abi_text(name), read_abi_text(path), static_cast<const RouteHandlerDescriptor*>(handler), access});
    return 0;
}

}  // namespace

Result<std::shared_ptr<const LoadedPlugin>, std::string> init_plugin(std::shared_ptr<platform::DynamicLibrary> library,
                                                                     CvPluginInitFn init) {
    auto plugin = std::make_shared<PluginLibrary>();
    plugin->library = std::move(library);
    plugin->host_api = make_static_table();

    Collector collected;
    Registrar registrar{};
    registrar.register_tool = register_tool;
    registrar.register_hook = register_kind<&Registrations::hooks>;
    registrar.register_source = register_kind<&Registrations::sources>;
    registrar.register_sink = register_kind<&Registrations::sinks>;
    registrar.register_channel = register_kind<&Registrations::channels>;
    registrar.register_route = register_route;
    registrar.host_data = &collected;

    std::uint32_t version = 0;
    try {
        version = init(&plugin->host_api, &registrar);
    } catch (...) {
        // Whatever unwound out of the plug-in (a host failure inside a
        // callback or the plug-in's own exception): the plug-in is rejected.
        return Err{std::string("plugin panicked during cv_plugin_init")};
    }
    if (version != CV_ABI_VERSION) return Err{fmt::format("ABI mismatch: plugin {}, host {}", version, CV_ABI_VERSION)};

    PluginRef ref = plugin;
    PluginRegistry::instance().publish(collected.kinds, ref);
    auto loaded = std::make_shared<LoadedPlugin>();
    loaded->tools = std::move(collected.tools);
    loaded->plugin = std::move(ref);
    return std::shared_ptr<const LoadedPlugin>(std::move(loaded));
}

}  // namespace corvane::plugin_host
