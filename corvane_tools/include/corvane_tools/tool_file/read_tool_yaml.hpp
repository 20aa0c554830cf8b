#pragma once
// The typed read of a tool file, with the rules every tool file shares:
// keys matched exactly, unknown keys skipped (or refused where a record says
// so), a repeated key refused, missing keys defaulted or refused in declared
// order, a negative number for an unsigned key and a number beyond 64 bits
// of the wrong type, an enumeration written as a mapping or sequence
// refused as not being "a YAML tag starting with '!'", and no position on a
// failure at the very start of the text.
#include <string_view>

#include "corvane/config/readers.hpp"

namespace corvane::tools {

// Keys of tool files whose values may hold a password: never quoted in a
// failure, neither by the first parse nor by a record's reader.
inline constexpr std::string_view kSecretToolKeys[] = {"password", "url"};

inline constexpr config::ReadRules kToolFileRules{
    .range_as_type = true,
    .enum_expectation = "a YAML tag starting with '!'",
    .unplaced_start = true,
    .secret_keys = kSecretToolKeys,
};

// The text of a tool file (or of one record of it) read as T; `file`, when
// given, names the file in a failure.
template <class T>
Result<T, config::ConfigError> read_tool_yaml(std::string_view text, std::string_view file = {}) {
    return config::read_yaml_text<T>(text, file, kToolFileRules);
}

}  // namespace corvane::tools
