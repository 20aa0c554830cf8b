#pragma once
#include <optional>
#include <string_view>

namespace brenlow::telegram {

// The content type of a document by its file name's extension (the text
// after the last ".", the whole name without one; ASCII case ignored), or
// nothing for an extension not in the channel's short list.
std::optional<std::string_view> mime_for_file(std::string_view file_name);

}  // namespace brenlow::telegram
