#pragma once
// Table-driven tests keep their cases in JSON files, read with the JSON
// library (never with a reader under test); input texts in them are one
// string or an array of lines.
#include <fstream>
#include <sstream>
#include <string>

#include "corvane/util/json.hpp"

namespace corvane::testkit {

inline Json load_json_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buf;
    buf << in.rdbuf();
    return Json::parse(buf.str());
}

// A text given as one string, or as an array of lines (each followed by a line break).
inline std::string text_of(const Json& input) {
    if (input.is_string()) return input.get<std::string>();
    std::string out;
    for (const auto& line : input) out += line.get<std::string>() + "\n";
    return out;
}

}  // namespace corvane::testkit
