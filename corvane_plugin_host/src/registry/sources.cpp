// Monitor sources of plug-ins: creation and the source's name.
#include <fmt/format.h>

#include "corvane/util/utf8.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"

namespace corvane::plugin_host {

Result<std::shared_ptr<PluginSourceHandle>, std::string> PluginRegistry::create_source(const std::string& kind,
                                                                                       const Json& config) {
    auto entry = source_kind(kind);
    if (!entry) return Err{"unknown plugin source kind: " + kind};
    const auto* descriptor = static_cast<const SourceDescriptor*>(entry->descriptor);
    void* instance = nullptr;
    std::int32_t result = 0;
    bool ok = true;
    if (descriptor->create) {
        CallTable table(*entry->plugin, PluginCallContext{});
        const PluginJson handle = to_plugin_json(config);
        PluginStatus status{};
        ok = guarded([&] {
            result = descriptor->create(reinterpret_cast<const JsonValue*>(&handle), table.host(), &instance, &status);
        });
    }
    if (!ok) return Err{std::string("source create panicked")};
    if (result != 0) return Err{fmt::format("source create failed ({})", result)};
    return std::make_shared<PluginSourceHandle>(instance, descriptor, std::move(entry->plugin));
}

std::string PluginSourceHandle::name() const {
    if (!descriptor_->describe) return {};
    CallTable table(*plugin_, PluginCallContext{});
    AbiStr view{nullptr, 0};
    if (!guarded([&] { view = descriptor_->describe(instance_, table.host()); })) return {};
    if (!view.ptr || view.len == 0) return {};
    std::string_view bytes(reinterpret_cast<const char*>(view.ptr), static_cast<std::size_t>(view.len));
    return util::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

PluginSourceHandle::~PluginSourceHandle() {
    if (descriptor_->destroy) guarded([&] { descriptor_->destroy(instance_); });
}

}  // namespace corvane::plugin_host
