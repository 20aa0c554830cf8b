#pragma once
// A short, stable identifier derived from a text.
#include <string>
#include <string_view>

namespace brenlow::identity {

// The first 8 of the 16 lower-case hexadecimal digits of the 64-bit FNV-1a
// hash of the text's bytes.
std::string short_hash_id(std::string_view text);

}  // namespace brenlow::identity
