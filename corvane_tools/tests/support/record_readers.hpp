#pragma once
// The readers the fixture tables name: each takes a case and gives the
// value read, written as JSON, or the failure. They are registered by
// family, each family compiled on its own.
#include <functional>
#include <map>
#include <string>

#include "corvane/config/error.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"
#include "corvane_tools/tool_file/read_tool_yaml.hpp"
#include "support/fixtures.hpp"

namespace corvane::tools::testkit {

using Output = Result<Json, config::ConfigError>;
using Reader = std::function<Output(const Json& kase)>;
using Readers = std::map<std::string, Reader>;

// A case may ask for the stored form, which keeps secrets.
inline config::WriteOptions options_of(const Json& c) { return {.keep_secrets = c.value("keep_secrets", false)}; }

inline std::string yaml_text(const Json& c) { return text_of(c.at("yaml")); }

template <class T>
Output written(Result<T, config::ConfigError> r, const Json& c) {
    if (!r) return Err{std::move(r.error())};
    return config::to_json(*r, options_of(c));
}

// A record (or one nested value) read from YAML with the tool file rules.
template <class T>
Output yaml(const Json& c) {
    return written(read_tool_yaml<T>(yaml_text(c)), c);
}

// The loader's path, whole files of every kind, and the schema completion.
void add_file_readers(Readers& readers);
// The web-fetch tool's nested values.
void add_fetch_readers(Readers& readers);
// The other nested values.
void add_part_readers(Readers& readers);

}  // namespace corvane::tools::testkit
