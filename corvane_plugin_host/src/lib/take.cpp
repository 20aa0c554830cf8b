#include <string_view>

#include "callbacks.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_plugin_host/lib/loaded_plugin.hpp"

namespace corvane::plugin_host {

std::string take_plugin_string(AbiBuf buf) {
    if (!buf.ptr || buf.len == 0) return {};
    std::string text =
        util::to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(buf.ptr), static_cast<std::size_t>(buf.len)));
    callbacks::host_free(nullptr, buf);
    return text;
}

std::optional<Json> take_plugin_json(AbiBuf buf) {
    std::string text = take_plugin_string(buf);
    if (text.empty()) return std::nullopt;
    auto value = read_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace corvane::plugin_host
