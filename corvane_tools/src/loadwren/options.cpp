/*
 * Turns the command-line words into BenchOptions by searching them for one prefix per option. A
 * missing or unreadable number leaves the default set in the struct, and words that match no
 * prefix are ignored.
 */
#include "loadwren/options.hpp"

#include <limits>

#include "corvane/util/unicode.hpp"

namespace loadwren {

std::optional<std::string> find_option(const std::vector<std::string>& args, std::string_view prefix) {
    // The first match wins: --port=1 --port=2 gives 1.
    for (const auto& word : args)
        if (word.starts_with(prefix)) return word.substr(prefix.size());
    return std::nullopt;
}

std::string option_value(const std::vector<std::string>& args, std::string_view prefix, std::string_view fallback) {
    return find_option(args, prefix).value_or(std::string(fallback));
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. With max 65535 and value 6553, digit 5 passes
        // since 65530 / 10 is 6553, while digit 6 fails since 65529 / 10 is 6552.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

template <class N>
N number_option(const std::vector<std::string>& args, std::string_view prefix, N fallback) {
    auto word = find_option(args, prefix);
    if (!word) return fallback;
    // The largest N as the limit makes the narrowing cast below lossless.
    auto value = parse_unsigned(*word, std::numeric_limits<N>::max());
    return value ? static_cast<N>(*value) : fallback;
}

}  // namespace

BenchOptions read_options(std::vector<std::string> args) {
    BenchOptions o;
    o.url = find_option(args, "--url=");
    o.port = number_option<std::uint16_t>(args, "--port=", o.port);
    // No scenario could ever start with no place for one: 0 counts as 1.
    o.parallel = std::max<std::size_t>(1, number_option<std::size_t>(args, "--parallel=", o.parallel));
    o.timeout = number_option<std::uint64_t>(args, "--timeout=", o.timeout);
    o.max = number_option<std::size_t>(args, "--max=", o.max);
    o.name_filter = corvane::util::unicode_lower(option_value(args, "--name=", ""));
    o.agent_filter = corvane::util::unicode_lower(option_value(args, "--agent=", ""));
    // Moved last, as the lookups above read args.
    o.args = std::move(args);
    return o;
}

}  // namespace loadwren
