#pragma once
// Texts crossing the plug-in interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane_plugin_host/abi/cv_plugin.h"

namespace corvane::plugin_host {

// The text of a view: empty for a NULL pointer and for bytes that are not
// valid UTF-8 (never a partial or repaired text).
std::string read_abi_text(AbiStr text);

// Absent: a NULL pointer or a length of 0.
inline bool abi_absent(AbiStr text) { return text.ptr == nullptr || text.len == 0; }

// A view of host bytes; valid as long as they are.
inline AbiStr abi_view(std::string_view text) {
    return AbiStr{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvane::plugin_host
