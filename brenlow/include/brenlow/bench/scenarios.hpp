#pragma once
// A template's benchmark files, the check of one answer against a turn's
// assertions, and the short preview of an answer kept with each turn.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/bench/bench_file.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::bench {

// The scenarios of every file of `<agents_dir>/<agent_dir>/bench/` with the
// extension "yaml" whose `model` is the template, file after file in name
// order, and the object from each used file's name to its text. Nothing when
// `agent_dir` is empty, the folder cannot be listed or no file names the
// template. Files that do not read are passed over. Reads files: call it on
// the blocking pool.
struct LoadedBench {
    std::vector<Scenario> scenarios;
    corvane::Json files;
};
std::optional<LoadedBench> load_bench_files(const std::filesystem::path& agents_dir, const std::string& agent_dir,
                                            const std::string& template_name);

// The failure texts of one answer, in the order contains, links, URLs, bad
// URLs; empty when the answer meets every assertion. Linear in the answer.
std::vector<std::string> check_assertions(const Assert& assert_, std::string_view answer);

// The number of markdown links to targets beginning with "http" in the answer.
std::size_t count_links(std::string_view answer);

// The text when it has at most `max_chars` characters, else its first
// `max_chars` characters and "...".
std::string preview(std::string_view text, std::size_t max_chars);

}  // namespace brenlow::bench
