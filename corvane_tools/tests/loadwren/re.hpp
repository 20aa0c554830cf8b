#pragma once
// Regular expressions in the tests, over the project's own facility.
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/regex.hpp"

namespace loadwren::testkit {

inline bool re_search(std::string_view text, std::string_view pattern) {
    auto re = corvane::util::Regex::compile(pattern);
    return re && re->search(text);
}

inline std::string re_replace(std::string_view text, std::string_view pattern, std::string_view replacement) {
    auto re = corvane::util::Regex::compile(pattern);
    return re ? re->replace_all(text, replacement) : std::string(text);
}

// Group 1 of every match.
inline std::vector<std::string> re_group(std::string_view text, std::string_view pattern) {
    std::vector<std::string> out;
    if (auto re = corvane::util::Regex::compile(pattern))
        for (const auto& m : re->find_all(text))
            if (m.size() > 1 && m[1]) out.emplace_back(*m[1]);
    return out;
}

}  // namespace loadwren::testkit
