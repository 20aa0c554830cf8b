// Monitor sources of plug-ins: creation and the source's name.
#include <fmt/format.h>

#include "corvane/util/json.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"
#include "../lib/callbacks.hpp"
#include "corvane_plugin_host/registry/registry.hpp"
#include "fault_guard.hpp"
#include "kind_instance.hpp"

namespace corvane::plugin_host {

Result<std::shared_ptr<PluginSourceHandle>, std::string> PluginRegistry::create_source(const std::string& kind,
                                                                                       const Json& config) {
    auto entry = source_kind(kind);
    if (!entry) return Err{"unknown plugin source kind: " + kind};
    // The kind name was looked up among the sources only, which is what makes this cast from the
    // untyped descriptor valid.
    const auto* descriptor = static_cast<const SourceDescriptor*>(entry->descriptor);
    auto instance = detail::create_kind_instance(*entry, *descriptor, config, "source");
    if (!instance) return Err{instance.error()};
    return std::make_shared<PluginSourceHandle>(*instance, descriptor, std::move(entry->plugin));
}

// A missing callback, a fault, a null view and text that is not UTF-8 all give an empty name, so
// callers cannot tell these cases apart.
std::string PluginSourceHandle::name() const {
    if (!descriptor_->describe) return {};
    CallTable table(*plugin_, PluginCallContext{});
    AbiStr view{nullptr, 0};
    if (!guarded([&] { view = descriptor_->describe(instance_, table.host()); })) return {};
    if (!view.ptr || view.len == 0) return {};
    std::string_view bytes(reinterpret_cast<const char*>(view.ptr), static_cast<std::size_t>(view.len));
    // The text is copied while the call table still exists, as the plug-in may have returned a
    // view of something the table owns.
    return util::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

namespace {

// A view's text: empty for a null view or bytes that are not UTF-8.
std::string strict_text(const AbiStr& view) {
    // One bad byte drops the whole text: "a\xff" gives "", whereas take_plugin_string would keep
    // the "a" and replace the byte.
    if (!view.ptr || view.len == 0) return {};
    std::string_view bytes(reinterpret_cast<const char*>(view.ptr), static_cast<std::size_t>(view.len));
    return util::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace

Result<SourcePollResult, std::string> PluginSourceHandle::poll(const std::optional<std::string>& cursor) const {
    // A source that cannot be polled reports success with no items, not an error.
    if (!descriptor_->poll) return SourcePollResult{};
    CallTable table(*plugin_, PluginCallContext{});
    AbiStr cursor_view{nullptr, 0};
    // The plug-in can see three states: no cursor is a null pointer, an empty cursor is a pointer
    // to a null view, and "abc" is a pointer to a view of length 3.
    if (cursor && !cursor->empty())
        cursor_view = AbiStr{reinterpret_cast<const uint8_t*>(cursor->data()), static_cast<uint64_t>(cursor->size())};
    SourcePollOutput output{};
    PluginStatus status{};
    std::int32_t result = 0;
    if (!guarded([&] { result = descriptor_->poll(instance_, cursor ? &cursor_view : nullptr, table.host(), &output, &status); }))
        return Err{std::string("source poll panicked")};
    // The output is read only after a return value of zero.
    if (result != 0) return Err{fmt::format("source poll failed ({})", result)};
    SourcePollResult out;
    // The cursor is a buffer handed over by the plug-in, so it is taken and freed; without one,
    // out.cursor keeps its default.
    if (output.cursor && output.cursor_len != 0)
        out.cursor = take_plugin_string(AbiBuf{output.cursor, output.cursor_len});
    if (output.items && output.count != 0) {
        out.items.reserve(output.count);
        for (std::uint32_t i = 0; i < output.count; ++i) {
            // Item texts are views and are copied here, before the array that holds the views is
            // released. Bad text empties its own field but keeps the item, so the item count stays
            // the same.
            const PluginFeedItem& item = output.items[i];
            out.items.push_back({strict_text(item.guid), strict_text(item.title), strict_text(item.link),
                                 strict_text(item.description)});
        }
        callbacks::host_free(nullptr, AbiBuf{reinterpret_cast<uint8_t*>(output.items),
                                             static_cast<uint64_t>(output.count) * sizeof(PluginFeedItem)});
    }
    return out;
}

PluginSourceHandle::~PluginSourceHandle() {
    // The plug-in reference is a member and outlives this body, so destroy can still run the
    // plug-in's code.
    if (descriptor_->destroy) guarded([&] { descriptor_->destroy(instance_); });
}

}  // namespace corvane::plugin_host
