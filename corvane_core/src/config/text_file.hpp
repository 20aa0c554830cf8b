#pragma once
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "corvane/util/utf8.hpp"

namespace corvane::config {

// The whole file as UTF-8 text; nothing when it cannot be read or is not valid UTF-8.
inline std::optional<std::string> read_utf8_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = buf.str();
    if (!util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace corvane::config
