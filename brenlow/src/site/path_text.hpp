#pragma once
// A path as text for messages, with any bytes that are not UTF-8 replaced.
#include <filesystem>
#include <string>

#include "corvane/util/utf8.hpp"

namespace brenlow::site {

inline std::string path_text(const std::filesystem::path& p) { return corvane::util::to_utf8_lossy(p.native()); }

}  // namespace brenlow::site
