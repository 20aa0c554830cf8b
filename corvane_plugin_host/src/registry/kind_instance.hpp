#pragma once
// The instance of a plug-in's sink or source kind: the kind's `create` run
// with its configuration inside the fault guard.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"

namespace corvane::plugin_host::detail {

// What `descriptor.create` made for `config` (null when the kind has no
// create), or "<what> create panicked" / "<what> create failed (N)".
template <class Descriptor>
Result<void*, std::string> create_kind_instance(const ProviderEntry& entry, const Descriptor& descriptor,
                                                const Json& config, std::string_view what) {
    void* instance = nullptr;
    if (!descriptor.create) return instance;
    std::int32_t result = 0;
    CallTable table(*entry.plugin, PluginCallContext{});
    const PluginJson handle = to_plugin_json(config);
    PluginStatus status{};
    const bool ok = guarded([&] {
        result = descriptor.create(reinterpret_cast<const JsonValue*>(&handle), table.host(), &instance, &status);
    });
    if (!ok) return Err{fmt::format("{} create panicked", what)};
    if (result != 0) return Err{fmt::format("{} create failed ({})", what, result)};
    return instance;
}

}  // namespace corvane::plugin_host::detail
