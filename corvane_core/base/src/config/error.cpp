#include "corvane/config/error.hpp"

namespace corvane::config {

std::string ConfigError::text() const {
    std::string out;
    if (!file.empty()) out += file + ": ";
    if (!path.empty()) out += path + ": ";
    out += message;
    if (mark.known()) out += " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
    if (!note.empty()) out += ", " + note;
    return out;
}

std::string_view without_file(std::string_view text, std::string_view file) {
    if (file.empty() || text.size() < file.size() + 2 || !text.starts_with(file)) return text;
    // The separator must follow too, so that "a.yaml" is not cut from "a.yaml2: x".
    if (text.substr(file.size(), 2) != ": ") return text;
    return text.substr(file.size() + 2);
}

}  // namespace corvane::config
