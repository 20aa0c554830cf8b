#pragma once
// Tables of cases for the readers of the server's own configuration files:
// each case names a reader, gives its input as YAML lines and expects either
// members of the value read (written as JSON with every key), the whole value
// ("exactly"), or the exact failure text. The tables lie beside their tests.
#include <string>
#include <vector>

#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "support/fixture_file.hpp"
#include "support/record_cases.hpp"

namespace brenlow::testkit {

using corvane::testkit::check_record_case;
using corvane::testkit::record_case_name;
using corvane::testkit::RecordCase;
using corvane::testkit::RecordOutput;
using corvane::testkit::RecordReader;
using corvane::testkit::RecordReaders;

// The record the case's YAML reads as, written with every key.
template <class T>
RecordOutput read_yaml_record(const corvane::Json& c) {
    auto r = corvane::config::read_yaml_text<T>(corvane::testkit::text_of(c.at("yaml")));
    if (!r) return corvane::Err{std::move(r.error())};
    return corvane::config::to_json(*r, {.keep_secrets = true});
}

// The cases of the table at `relative` below the tests folder.
inline std::vector<RecordCase> record_cases(const std::string& relative) {
    std::vector<RecordCase> out;
    for (const auto& c : corvane::testkit::load_json_file(std::string(BRENLOW_TEST_DIR) + "/" + relative))
        out.push_back({relative, c});
    return out;
}

}  // namespace brenlow::testkit
