#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/plugin_hook.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"

namespace corvane::plugin_host {

Result<HookEntry, std::string> PluginRegistry::create_hook(const std::string& kind, const std::string& name,
                                                           const Json& config) {
    auto entry = hook_kind(kind);
    if (!entry) return Err{"no hook kind '" + kind + "' registered"};
    const auto* descriptor = static_cast<const HookKindDescriptor*>(entry->descriptor);
    void* instance = nullptr;
    if (descriptor->create) {
        const PluginJson handle = to_plugin_json(config);
        CallTable table(*entry->plugin, PluginCallContext{});
        PluginStatus error{};
        std::int32_t result = 0;
        bool ok = guarded([&] {
            result = descriptor->create(reinterpret_cast<const JsonValue*>(&handle), table.host(), &instance, &error);
        });
        if (!ok) return Err{std::string("hook create panicked")};
        if (result != 0) return Err{fmt::format("hook create failed ({})", result)};
    }
    auto hook = std::make_shared<PluginHook>(kind, instance, descriptor, std::move(entry->plugin));
    return HookEntry{name, config, std::move(hook)};
}

}  // namespace corvane::plugin_host
