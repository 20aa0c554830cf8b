#pragma once
// The path patterns of custom routes: literal segments, ":name" parameters
// and a final "*name" that takes the rest of the path.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::route {

struct PathSegment {
    enum class Kind : std::uint8_t {
        Literal,  // one request segment equal to `text`, byte for byte
        Param,    // any one request segment, bound to the name `text`
        Rest,     // every remaining segment (possibly none), bound to `text`; always last
    };
    Kind kind = Kind::Literal;
    std::string text;

    static PathSegment literal(std::string t) { return {Kind::Literal, std::move(t)}; }
    static PathSegment param(std::string name) { return {Kind::Param, std::move(name)}; }
    static PathSegment rest(std::string name) { return {Kind::Rest, std::move(name)}; }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

using PathPattern = std::vector<PathSegment>;

// Path parameter name -> percent-decoded value.
using ParamMap = std::map<std::string, std::string>;

// Compiles a pattern such as "/api/users/:id" or "/files/*rest". Empty
// pieces ("//", a trailing "/") add nothing; pieces after the first "*" are
// ignored. Fails with "route path must start with '/': <text>" or
// "empty ':param' name in path: <text>".
Result<PathPattern, std::string> compile_path(std::string_view text);

// The non-empty pieces of a request path between its "/", still percent-encoded.
std::vector<std::string_view> path_pieces(std::string_view path);

// The parameters when the pattern matches the path (every piece used, or a
// rest segment reached); parameter values are url_decode'd after splitting.
std::optional<ParamMap> match_path(const PathPattern& pattern, std::string_view path);
std::optional<ParamMap> match_pieces(const PathPattern& pattern, const std::vector<std::string_view>& pieces);

// 100 per literal, 50 per parameter, 0 for a rest segment.
std::int64_t specificity(const PathPattern& pattern);

// True for the route method "*", for equal methods ignoring ASCII case, and
// for a route method GET asked with HEAD.
bool method_matches(std::string_view route_method, std::string_view request_method);

}  // namespace corvane::route
