#pragma once
// Plain text replacement, used by the placeholders of sinks and monitors and
// the clean-up of feed descriptions.
#include <string>
#include <string_view>

namespace brenlow::text {

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to
// right; what an insertion brings in is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace brenlow::text
