// Hints for failed script calls.
#include "corvane/script_engine/rhai/hints.hpp"

#include <algorithm>
#include <vector>

namespace corvane::script_engine::rhai {
namespace {

std::string_view trim(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::size_t n = b.size();
    std::vector<std::size_t> prev(n + 1), next(n + 1);
    for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            const std::size_t substitution = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            next[j] = std::min({substitution, next[j - 1] + 1, prev[j] + 1});
        }
        std::swap(prev, next);
    }
    return prev[n];
}

std::string error_hint(const ::corvane::rhai::EvalError& error) {
    if (error.kind != ::corvane::rhai::ErrorKind::FunctionNotFound) return {};
    const std::string_view sig = error.signature;
    if (sig.find("(())") != std::string_view::npos) {
        const std::string f(trim(sig.substr(0, sig.find('('))));
        return "\n  hint: you called `" + f + "()` on `()` \xE2\x80\x94 string methods like `trim()` mutate in place " +
               "and return `()`; write `s." + f + "();` (without `let x = ...`)";
    }
    const std::string_view f = trim(sig.substr(0, sig.find_first_of(" (")));
    std::string_view best;
    std::size_t best_distance = 3;
    for (std::string_view candidate : kHintCandidates) {
        const std::size_t d = edit_distance(f, candidate);
        if (d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    if (best.empty()) return {};
    return "\n  hint: did you mean `" + std::string(best) + "`?";
}

}  // namespace corvane::script_engine::rhai
