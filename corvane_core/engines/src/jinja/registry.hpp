#pragma once
// The name tables of an environment.
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvane/jinja/environment.hpp"

namespace corvane::jinja::detail {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

struct Registry {
    NameMap<FilterFn> filters;
    NameMap<TestFn> tests;
    NameMap<FunctionFn> functions;
    NameMap<Value> globals;
};

// The engine's own filters, tests and global functions.
void register_builtin_filters(Registry& r);
void register_builtin_tests(Registry& r);
void register_builtin_functions(Registry& r);

}  // namespace corvane::jinja::detail
