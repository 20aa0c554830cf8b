/*
 * Copies a plug-in's view into an owned host string; absent, empty and invalid UTF-8 input all
 * look alike to the caller.
 */
#include "corvane_plugin_host/lib/abi_text.hpp"

#include "corvane/util/utf8.hpp"

namespace corvane::plugin_host {

std::string read_abi_text(AbiStr text) {
    if (!text.ptr || text.len == 0) return {};
    std::string_view bytes(reinterpret_cast<const char*>(text.ptr), static_cast<std::size_t>(text.len));
    if (!util::is_valid_utf8(bytes)) return {};
    return std::string(bytes);
}

}  // namespace corvane::plugin_host
