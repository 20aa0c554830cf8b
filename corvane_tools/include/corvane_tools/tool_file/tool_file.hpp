#pragma once
// The first parse of a tool file, shared by every tool factory: the text is
// parsed once into a JSON value (a key that is no text fails with "a string
// key", a key written twice keeps its later value), the top-level `kind` is
// looked up, and each factory takes the file only when that `kind` is its
// own kind exactly. The web-fetch kind also takes a file whose `kind` is
// missing or is not a text, and it is asked first, so such a file is always
// a web-fetch tool file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/config/error.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools {

inline constexpr std::string_view kWebFetchKind = "pagedrift";

// The names of the registered kinds (tool_kind.hpp) in the loader's order,
// as a list.
class ToolKindNames {
public:
    const std::string_view* begin() const;
    const std::string_view* end() const;
    std::size_t size() const;
    std::string_view operator[](std::size_t i) const { return begin()[i]; }
};
// The kinds the loader offers a tool file to, in the loader's order.
inline constexpr ToolKindNames kToolKinds{};

struct ParsedToolFile {
    Json document;                    // the whole file as a JSON value
    std::optional<std::string> kind;  // the top-level `kind`, when it is a text

    // Whether the factory of `tool_kind` takes the file.
    bool taken_by(std::string_view tool_kind) const;
    // The first kind, in the loader's order, whose factory takes the file;
    // nothing when the file names a kind that no factory has.
    std::optional<std::string_view> taker() const;
};

// Steps 1 to 3 of every factory, after the file's text was read.
Result<ParsedToolFile, config::ConfigError> parse_tool_file(std::string_view text, std::string_view file = {});

}  // namespace corvane::tools
