#pragma once
// Scenario files: YAML files in the "bench" folder of each agent folder
// under config/agents, each naming the agent template its scenarios talk to
// and listing conversations of user turns with checks on the answers.
// The server's own benchmark files (brenlow/bench/bench_file.hpp) follow
// other rules; these are loadwren's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"

namespace loadwren {

// The checks on one answer; every key is optional.
struct Assertions {
    std::vector<std::string> contains;  // each occurs in the answer, letter case aside
    std::uint64_t min_links = 0;
    std::uint64_t min_urls = 0;
    bool valid_urls = false;  // the answer holds no malformed web address
    friend bool operator==(const Assertions&, const Assertions&) = default;
};

struct Turn {
    std::string user;
    Assertions assertions;  // key `assert`
    friend bool operator==(const Turn&, const Turn&) = default;
};

struct Scenario {
    std::string name;
    std::vector<Turn> turns;
    friend bool operator==(const Scenario&, const Scenario&) = default;
};

struct BenchFile {
    std::string name;  // required, otherwise unused
    std::string model;
    std::vector<Scenario> scenarios;
    friend bool operator==(const BenchFile&, const BenchFile&) = default;
};

// What is kept of a file that reads well.
struct BenchEntry {
    std::string model;
    std::vector<Scenario> scenarios;
    friend bool operator==(const BenchEntry&, const BenchEntry&) = default;
};

// One file's text as a BenchFile, or nothing when it does not fit the format.
std::optional<BenchFile> read_bench_file(std::string_view text);

// Every readable scenario file under `root`/config/agents/*/bench, in
// listing order. Whatever cannot be listed or read is passed over silently.
std::vector<BenchEntry> discover_bench_files(const std::filesystem::path& root);

}  // namespace loadwren

namespace corvane::config {

template <>
struct Describe<loadwren::Assertions> {
    using T = loadwren::Assertions;
    static constexpr std::string_view name = "Assertions";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(contains),
        CORVANE_FIELD(min_links),
        CORVANE_FIELD(min_urls),
        CORVANE_FIELD(valid_urls),
    };
};

template <>
struct Describe<loadwren::Turn> {
    using T = loadwren::Turn;
    static constexpr std::string_view name = "Turn";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(user, kRequired),
        field("assert", &T::assertions),
    };
};

template <>
struct Describe<loadwren::Scenario> {
    using T = loadwren::Scenario;
    static constexpr std::string_view name = "Scenario";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(turns, kRequired),
    };
};

template <>
struct Describe<loadwren::BenchFile> {
    using T = loadwren::BenchFile;
    static constexpr std::string_view name = "BenchFile";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired),
        CORVANE_FIELD(model, kRequired),
        CORVANE_FIELD(scenarios, kRequired),
    };
};

}  // namespace corvane::config
