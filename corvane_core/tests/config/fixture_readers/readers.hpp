#pragma once
// The readers that the configuration fixture files name: each takes a case
// (its input) and gives the value read, written as JSON with every key, or
// the failure. The families register themselves in separate files so that
// no one file instantiates every reader.
#include <functional>
#include <map>
#include <string>

#include "corvane/config/error.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"
#include "config/fixture_support.hpp"

namespace corvane::config::fixture {

using Output = Result<Json, ConfigError>;
using Reader = std::function<Output(const Json& kase)>;

inline const WriteOptions kAll{.keep_secrets = true};

template <class T>
Output written(Result<T, ConfigError> r) {
    if (!r) return Err{std::move(r.error())};
    return to_json(*r, kAll);
}

template <class T>
Output yaml(const Json& c) {
    return written(read_yaml_text<T>(testkit::text_of(c.at("yaml"))));
}

template <class T>
Output json_text(const Json& c) {
    return written(read_json_text<T>(c.at("json_text").get<std::string>()));
}

template <class T>
Output json_value(const Json& c) {
    return written(read_json_value<T>(c.at("json")));
}

template <class T>
Output script(const Json& c) {
    return written(from_dynamic<T>(testkit::script_value(c.at("script"))));
}

// A writer's text, for cases that check what is written.
template <class T, class W>
Reader writes(W write) {
    return [write](const Json& c) -> Output {
        auto r = read_yaml_text<T>(testkit::text_of(c.at("yaml")));
        if (!r) return Err{std::move(r.error())};
        return Json(write(*r));
    };
}

using ReaderMap = std::map<std::string, Reader>;

// Budget groups, overrides and messages.
void add_budget_readers(ReaderMap& readers);
// Agents, channels, hooks, routes and warning rules.
void add_agent_readers(ReaderMap& readers);
// server.yaml and its provider keys.
void add_server_readers(ReaderMap& readers);
// Probes of the reader's strict structures, tag keys and tool-file rules.
void add_probe_readers(ReaderMap& readers);

}  // namespace corvane::config::fixture
