#include "corvane/jinja/args.hpp"

namespace corvane::jinja {

const Value* Args::find_keyword(std::string_view name) const {
    for (const auto& [k, v] : keyword)
        if (k == name) return &v;
    return nullptr;
}

namespace {

std::string who(std::string_view callee) {
    return callee.empty() ? std::string("call") : std::string(callee) + "()";
}

}  // namespace

Result<void, Error> check_max_args(const Args& args, std::size_t max, std::string_view callee) {
    if (args.size() > max)
        return Err{make_error(ErrorKind::TooManyArguments, who(callee) + " takes at most " + std::to_string(max) +
                                                               " argument(s), " + std::to_string(args.size()) +
                                                               " given")};
    return {};
}

Result<void, Error> bind_args(const Args& args, std::initializer_list<std::string_view> names, const Value** out,
                              std::size_t required, std::string_view callee) {
    const std::size_t n = names.size();
    if (args.positional.size() > n)
        return Err{make_error(ErrorKind::TooManyArguments, who(callee) + " takes at most " + std::to_string(n) +
                                                               " argument(s), " +
                                                               std::to_string(args.positional.size()) + " given")};
    for (std::size_t i = 0; i < n; ++i) out[i] = i < args.positional.size() ? &args.positional[i] : nullptr;
    for (const auto& [key, value] : args.keyword) {
        std::size_t idx = 0;
        for (auto name : names) {
            if (name == key) break;
            ++idx;
        }
        if (idx == n)
            return Err{make_error(ErrorKind::BadArgument,
                                  who(callee) + " got an unexpected keyword argument '" + key + "'")};
        if (out[idx])
            return Err{make_error(ErrorKind::BadArgument,
                                  who(callee) + " got multiple values for argument '" + key + "'")};
        out[idx] = &value;
    }
    std::size_t i = 0;
    for (auto name : names) {
        if (i >= required) break;
        if (!out[i])
            return Err{make_error(ErrorKind::MissingArgument,
                                  who(callee) + " is missing the argument '" + std::string(name) + "'")};
        ++i;
    }
    return {};
}

}  // namespace corvane::jinja
