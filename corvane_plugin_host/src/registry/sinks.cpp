// Sinks of plug-ins: one instance per delivered report.
#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"
#include "kind_instance.hpp"

namespace corvane::plugin_host {

namespace {

// Empty text becomes a null view, so a plug-in cannot tell an empty session id from an absent one.
AbiStr view_of(std::string_view text) {
    if (text.empty()) return AbiStr{nullptr, 0};
    return AbiStr{reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint64_t>(text.size())};
}

}  // namespace

Result<std::shared_ptr<PluginSinkHandle>, std::string> PluginRegistry::create_sink(const std::string& kind,
                                                                                   const Json& config) {
    auto entry = sink_kind(kind);
    if (!entry) return Err{"unknown plugin sink kind: " + kind};
    // The registry stores descriptors without their type. The cast holds because sink_kinds_ is
    // filled from the sink registrations alone.
    const auto* descriptor = static_cast<const SinkDescriptor*>(entry->descriptor);
    auto instance = detail::create_kind_instance(*entry, *descriptor, config, "sink");
    if (!instance) return Err{instance.error()};
    // The plug-in reference is moved only now, since create_kind_instance above still needed the
    // whole entry.
    return std::make_shared<PluginSinkHandle>(*instance, descriptor, std::move(entry->plugin));
}

Result<void, std::string> PluginSinkHandle::deliver(const SinkReportTexts& report) const {
    // A sink without a deliver callback counts as a successful delivery.
    if (!descriptor_->deliver) return {};
    // The fields point into the report's own strings, so they are good for this call only.
    SinkReport abi{};
    abi.source = view_of(report.source);
    abi.answer = view_of(report.answer);
    abi.template_name = view_of(report.template_name);
    abi.session_id = report.session_id ? view_of(*report.session_id) : AbiStr{nullptr, 0};
    abi.reserved = AbiStr{nullptr, 0};
    CallTable table(*plugin_, PluginCallContext{});
    PluginStatus status{};
    std::int32_t result = 0;
    // A fault and a refusal give different errors: a return value of 3 reads "sink deliver failed
    // (3)".
    if (!guarded([&] { result = descriptor_->deliver(instance_, &abi, table.host(), &status); }))
        return Err{std::string("sink deliver panicked")};
    if (result != 0) return Err{fmt::format("sink deliver failed ({})", result)};
    return {};
}

PluginSinkHandle::~PluginSinkHandle() {
    if (descriptor_->destroy) guarded([&] { descriptor_->destroy(instance_); });
}

}  // namespace corvane::plugin_host
