#pragma once
// Reading a whole configuration or tool file as UTF-8 text.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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

// The file's name without its last extension when that is usable text (not
// empty, valid UTF-8); `fallback` otherwise.
std::string file_stem_or(const std::string& path, std::string_view fallback);

// A path written inside the file at `file`: an absolute one stands by itself,
// a relative one is taken from that file's folder (left relative to the
// working directory when `file` names no folder).
std::string path_beside_file(const std::string& file, const std::string& path);

}  // namespace corvane::config
