#pragma once
// Header values without the spaces and tabs around them.
#include <string_view>

namespace brenlow::identity {

inline std::string_view trim_space_tab(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace brenlow::identity
