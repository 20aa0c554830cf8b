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

}  // namespace corvane::config
