#pragma once
// Arguments of a filter, test or function call, and a binder that maps them
// onto named parameters the way the template language does.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/jinja/value.hpp"

namespace corvane::jinja {

struct Args {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> keyword;

    std::size_t size() const { return positional.size() + keyword.size(); }
    bool empty() const { return positional.empty() && keyword.empty(); }
    const Value* find_keyword(std::string_view name) const;
};

// Binds `args` to the parameters `names` (positional first, then by
// keyword). `out` receives one pointer per name, nullptr when not given.
// Errors: more positional arguments than names ("too many arguments"), an
// unknown or repeated keyword ("bad argument"), fewer than `required`
// parameters given ("missing argument").
Result<void, Error> bind_args(const Args& args, std::initializer_list<std::string_view> names, const Value** out,
                              std::size_t required = 0, std::string_view callee = {});

// Fails with "too many arguments" when more than `max` are given.
Result<void, Error> check_max_args(const Args& args, std::size_t max, std::string_view callee = {});

}  // namespace corvane::jinja
