#pragma once
// Reading a whole configuration or tool file as UTF-8 text.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "corvane/util/result.hpp"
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

struct TextFileError {
    bool not_found = false;  // the file does not exist
    std::string message;     // the system's reason, or "stream did not contain valid UTF-8"
};

// The whole file as UTF-8 text, or why it cannot be had.
Result<std::string, TextFileError> read_text_file(const std::filesystem::path& path);

}  // namespace corvane::config
