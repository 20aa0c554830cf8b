#pragma once
// Benchmark files: YAML files in the `bench` folder of an agent's folder,
// each naming the agent template it is for and listing scenarios of user
// messages with what each answer must meet. Also the view of an agent.yaml
// that only looks for its name, and the light form of a benchmark file that
// only counts turns.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::bench {

// What one answer must meet; every key is optional.
struct Assert {
    std::vector<std::string> contains;  // texts the answer holds, compared case-insensitively
    std::uint64_t min_links = 0;        // least number of links to web addresses; 0 asks for none
    std::uint64_t min_urls = 0;         // when not 0, the same count against this minimum, reported as URLs
    bool valid_urls = false;            // validate the URLs in the answer
    friend bool operator==(const Assert&, const Assert&) = default;
};

struct Turn {
    std::string user;
    Assert assert_;  // key `assert`
    friend bool operator==(const Turn&, const Turn&) = default;
};

struct Scenario {
    std::string name;
    std::vector<Turn> turns;  // sent in one conversation, in order
    friend bool operator==(const Scenario&, const Scenario&) = default;
};

struct BenchFile {
    std::string model;  // the agent template the file is for, compared exactly
    std::vector<Scenario> scenarios;
    friend bool operator==(const BenchFile&, const BenchFile&) = default;
};

// An agent.yaml seen only for its name; every other key is passed over, so a
// file the full agent reader refuses is still recognised.
struct AgentNameOnly {
    std::string name;
    friend bool operator==(const AgentNameOnly&, const AgentNameOnly&) = default;
};

// The light form: a scenario whose turns may be any values; only their number is used.
struct BenchScenario {
    std::string name;
    std::vector<corvane::Json> turns;
    friend bool operator==(const BenchScenario&, const BenchScenario&) = default;
};

struct BenchFileSummary {
    std::string model;
    std::vector<BenchScenario> scenarios;
    friend bool operator==(const BenchFileSummary&, const BenchFileSummary&) = default;
};

}  // namespace brenlow::bench

namespace corvane::config {

template <>
struct Describe<brenlow::bench::Assert> {
    using T = brenlow::bench::Assert;
    static constexpr std::string_view name = "Assert";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(contains),
        CORVANE_FIELD(min_links),
        CORVANE_FIELD(min_urls),
        CORVANE_FIELD(valid_urls),
    };
};

template <>
struct Describe<brenlow::bench::Turn> {
    using T = brenlow::bench::Turn;
    static constexpr std::string_view name = "Turn";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(user, kRequired),
        field("assert", &T::assert_),
    };
};

template <>
struct Describe<brenlow::bench::Scenario> {
    using T = brenlow::bench::Scenario;
    static constexpr std::string_view name = "Scenario";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<brenlow::bench::BenchFile> {
    using T = brenlow::bench::BenchFile;
    static constexpr std::string_view name = "BenchFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(model, kRequired),
        CORVANE_FIELD(scenarios),
    };
};

template <>
struct Describe<brenlow::bench::AgentNameOnly> {
    using T = brenlow::bench::AgentNameOnly;
    static constexpr std::string_view name = "AgentNameOnly";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
    };
};

template <>
struct Describe<brenlow::bench::BenchScenario> {
    using T = brenlow::bench::BenchScenario;
    static constexpr std::string_view name = "BenchScenario";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(turns),
    };
};

template <>
struct Describe<brenlow::bench::BenchFileSummary> {
    using T = brenlow::bench::BenchFileSummary;
    static constexpr std::string_view name = "BenchFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(model, kRequired),
        CORVANE_FIELD(scenarios),
    };
};

}  // namespace corvane::config

namespace brenlow::bench {

// Each reads one whole file; the first problem fails it.
corvane::Result<BenchFile, corvane::config::ConfigError> read_bench_file(std::string_view text,
                                                                         std::string_view file = {});
corvane::Result<BenchFileSummary, corvane::config::ConfigError> read_bench_file_summary(std::string_view text,
                                                                                        std::string_view file = {});
corvane::Result<AgentNameOnly, corvane::config::ConfigError> read_agent_name(std::string_view text,
                                                                             std::string_view file = {});

}  // namespace brenlow::bench
