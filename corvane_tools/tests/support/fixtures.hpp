#pragma once
// Fixture files of the tools' tests: JSON tables read with the JSON
// library (never with the reader under test), and input texts given as one
// string or as an array of lines.
#include <fstream>
#include <sstream>
#include <string>

#include "corvane/util/json.hpp"

namespace corvane::tools::testkit {

inline Json load_fixture(const std::string& relative) {
    std::ifstream in(std::string(CORVANE_TOOLS_TEST_DIR) + "/" + relative);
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

}  // namespace corvane::tools::testkit
