#pragma once
// Fixture files of the tools' tests, named relative to the tests folder.
#include <string>

#include "support/fixture_file.hpp"

namespace corvane::tools::testkit {

using corvane::testkit::text_of;

inline Json load_fixture(const std::string& relative) {
    return corvane::testkit::load_json_file(std::string(CORVANE_TOOLS_TEST_DIR) + "/" + relative);
}

}  // namespace corvane::tools::testkit
