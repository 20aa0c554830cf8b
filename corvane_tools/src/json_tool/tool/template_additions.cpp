#include "corvane_tools/json_tool/template_additions.hpp"

#include <vector>

namespace corvane::tools::json_tool {

using jinja::Args;
using jinja::EnvironmentBuilder;
using jinja::Error;
using jinja::ErrorKind;
using jinja::Int;
using jinja::State;
using jinja::Value;
using jinja::make_error;

std::string path_segment(std::string_view text, std::uint64_t n) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        pieces.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::uint64_t k = 0;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->empty() || it->back() == ':') continue;
        if (k == n) return std::string(*it);
        ++k;
    }
    return {};
}

void add_json_tool_additions(EnvironmentBuilder& builder) {
    builder.add_function("path_segment", [](State&, Args& args) -> Result<Value, Error> {
        if (!args.keyword.empty())
            return Err{make_error(ErrorKind::BadArgument, "path_segment() takes no keyword arguments")};
        if (args.positional.size() < 2)
            return Err{make_error(ErrorKind::MissingArgument, "path_segment() needs a text and a position")};
        if (args.positional.size() > 2)
            return Err{make_error(ErrorKind::TooManyArguments, "path_segment() takes exactly two arguments")};
        const Value& text = args.positional[0];
        const Value& n = args.positional[1];
        if (!text.is_string())
            return Err{make_error(ErrorKind::BadArgument, "path_segment() needs a text, not " + std::string(text.type_name()))};
        if (!n.is_int() || n.as_int() < 0)
            return Err{make_error(ErrorKind::BadArgument, "path_segment() needs a non-negative integer position")};
        const Int pos = n.as_int();
        return Value(path_segment(text.as_string(), pos > static_cast<Int>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(pos)));
    });
}

}  // namespace corvane::tools::json_tool
