#pragma once
// The command line of loadwren: seven options, each one word "--name=value",
// looked up in every word received (the program's own name included).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loadwren {

struct BenchOptions {
    std::optional<std::string> url;  // a running server; none: one is started
    std::uint16_t port = 3001;       // of the started server
    std::size_t parallel = 4;        // scenario runs at once, at least 1
    std::uint64_t timeout = 90;      // seconds one turn may take
    std::size_t max = 0;             // scenarios to start at most; 0: no limit
    std::string name_filter;         // lower-cased
    std::string agent_filter;        // lower-cased
    std::vector<std::string> args;   // every word as received, the program's name first
};

// The rest of the first word that begins with `prefix`, or `fallback` when none does.
std::string option_value(const std::vector<std::string>& args, std::string_view prefix, std::string_view fallback);
// The same without a default: nothing when no word begins with `prefix`.
std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view prefix);
// An unsigned decimal number (one optional "+", then digits) of at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// Reads every option; values that cannot be read give the defaults.
BenchOptions read_options(std::vector<std::string> args);

}  // namespace loadwren
