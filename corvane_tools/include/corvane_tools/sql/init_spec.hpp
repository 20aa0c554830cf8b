#pragma once
// Statements a database tool runs when it connects (`init` of the SQL and
// DuckDB tools): one text, or a list of texts. Read from the buffered value,
// so a text must be a string: an unquoted number or boolean is no statement.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "corvane/config/record.hpp"

namespace corvane::tools {

struct InitSpec {
    using Variant = std::variant<std::string, std::vector<std::string>>;
    Variant value;

    // The texts in order: one text is one statement (or one batch for
    // DuckDB), never split.
    std::vector<std::string> statements() const;

    friend bool operator==(const InitSpec&, const InitSpec&) = default;
};

// The statements of an optional `init`; none when it is absent.
std::vector<std::string> init_statements(const std::optional<InitSpec>& init);

}  // namespace corvane::tools

namespace corvane::config {

template <>
struct Describe<tools::InitSpec> {
    static constexpr std::string_view name = "InitSpec";
    static constexpr bool untagged = true;
};

CORVANE_CONFIG_RECORD(tools::InitSpec);

}  // namespace corvane::config
