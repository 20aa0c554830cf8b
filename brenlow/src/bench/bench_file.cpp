/*
 * Reads YAML text into one of three types through the same reader, passing its result or
 * ConfigError on unchanged.
 */
#include "brenlow/bench/bench_file.hpp"

#include "corvane/config/readers.hpp"

namespace brenlow::bench {

using corvane::Result;
using corvane::config::ConfigError;

Result<BenchFile, ConfigError> read_bench_file(std::string_view text, std::string_view file) {
    return corvane::config::read_yaml_text<BenchFile>(text, file);
}

Result<BenchFileSummary, ConfigError> read_bench_file_summary(std::string_view text, std::string_view file) {
    return corvane::config::read_yaml_text<BenchFileSummary>(text, file);
}

// find_agent_dir uses this to compare names, and skips a file that gives an error here.
Result<AgentNameOnly, ConfigError> read_agent_name(std::string_view text, std::string_view file) {
    return corvane::config::read_yaml_text<AgentNameOnly>(text, file);
}

}  // namespace brenlow::bench
