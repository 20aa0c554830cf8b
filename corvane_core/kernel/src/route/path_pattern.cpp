/*
 * Compiles route paths into segments, matches request paths against them and scores how exact a
 * pattern is. compile_path and match_path both split with path_pieces, so pattern and request
 * follow the same slash rules. Matching walks segments and pieces in step and gathers the decoded
 * parameters.
 */
#include "corvane/route/path_pattern.hpp"

#include "corvane/route/codec.hpp"
#include "corvane/util/text.hpp"

namespace corvane::route {

Result<PathPattern, std::string> compile_path(std::string_view text) {
    if (text.empty() || text.front() != '/') return Err{"route path must start with '/': " + std::string(text)};
    PathPattern pattern;
    for (std::string_view piece : path_pieces(text)) {
        // path_pieces drops empty pieces, so front() is valid here.
        if (piece.front() == ':') {
            if (piece.size() == 1) return Err{"empty ':param' name in path: " + std::string(text)};
            pattern.push_back(PathSegment::param(std::string(piece.substr(1))));
        } else if (piece.front() == '*') {
            pattern.push_back(PathSegment::rest(piece.size() == 1 ? std::string("rest") : std::string(piece.substr(1))));
            // A rest segment takes the whole remainder, so it must be last; match_pieces returns
            // as soon as it meets one.
            break;
        } else {
            pattern.push_back(PathSegment::literal(std::string(piece)));
        }
    }
    return pattern;
}

// The views point into path, which must outlive them. Repeated, leading and trailing slashes
// vanish: "//a/b/" gives "a" and "b", and "/" gives no pieces.
std::vector<std::string_view> path_pieces(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pieces.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

std::optional<ParamMap> match_pieces(const PathPattern& pattern, const std::vector<std::string_view>& pieces) {
    ParamMap params;
    std::size_t i = 0;
    for (const auto& segment : pattern) {
        switch (segment.kind) {
            case PathSegment::Kind::Literal:
                // Literals are compared as raw text, case included and without decoding.
                if (i == pieces.size() || pieces[i] != segment.text) return std::nullopt;
                ++i;
                break;
            case PathSegment::Kind::Param:
                if (i == pieces.size()) return std::nullopt;
                // Decoding happens after the split, so "a%2Fb" stays one piece and yields "a/b".
                // If a name occurs twice, the later value wins.
                params[segment.text] = url_decode(pieces[i]);
                ++i;
                break;
            case PathSegment::Kind::Rest: {
                std::string joined;
                for (std::size_t j = i; j < pieces.size(); ++j) {
                    if (j > i) joined += '/';
                    joined += pieces[j];
                }
                params[segment.text] = url_decode(joined);
                return params;
            }
        }
    }
    // Left-over pieces mean the request is longer than the pattern.
    if (i != pieces.size()) return std::nullopt;
    return params;
}

std::optional<ParamMap> match_path(const PathPattern& pattern, std::string_view path) {
    return match_pieces(pattern, path_pieces(path));
}

std::int64_t specificity(const PathPattern& pattern) {
    std::int64_t score = 0;
    for (const auto& segment : pattern) {
        if (segment.kind == PathSegment::Kind::Literal) score += 100;
        if (segment.kind == PathSegment::Kind::Param) score += 50;
    }
    return score;
}

bool method_matches(std::string_view route_method, std::string_view request_method) {
    if (route_method == "*") return true;
    if (util::ascii_iequals(route_method, request_method)) return true;
    return util::ascii_iequals(route_method, "GET") && util::ascii_iequals(request_method, "HEAD");
}

}  // namespace corvane::route
