/*
 * Builds the JSON request that a route's handler is run with. build_request starts from the given
 * document, lays the options over it, settles method and path, and matches them against the route
 * to get the params. sample_path makes up a path where none is given, and parse_query turns the
 * part after a question mark into an object.
 */
#include "corvane/config/write.hpp"
#include "corvane/route/codec.hpp"
#include "wendpath/harness.hpp"

namespace corvane::devcli::wendpath {

std::string sample_path(std::string_view pattern) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto end = pattern.find('/', start);
        std::string_view piece = pattern.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() && (piece.front() == ':' || piece.front() == '*')) piece.remove_prefix(1);
        out += piece;
        if (end == std::string_view::npos) break;
        out += '/';
        start = end + 1;
    }
    return out;
}

Json parse_query(std::string_view query) {
    Json out = Json::object();
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        std::string_view piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            // Names and values are decoded after the split, so a decoded & or = can't cut a piece
            // in two. "a=1&b&a=2" gives a as "2" and b as "": the later duplicate wins.
            std::string name = route::url_decode(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : route::url_decode(piece.substr(eq + 1));
            out[name] = std::move(value);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return config::sort_keys(out);
}

std::optional<route::ParamMap> match_request(const route::LoadedRoute& route, std::string_view method,
                                             std::string_view path) {
    return route::match_route(route, method, path);
}

Json build_request(const route::LoadedRoute& route, const std::optional<Json>& document, const RequestOptions& options) {
    const route::HttpRoute& http = *route.http();
    // A document that isn't an object is ignored as a whole.
    Json request = document && document->is_object() ? *document : Json::object();
    if (options.method) request["method"] = *options.method;
    if (options.body) request["body"] = *options.body;
    if (options.user) {
        request["user_id"] = *options.user;
        request["user"] = *options.user;
    }
    // The pointer leads into request, so its text is copied out below before the members are
    // written again.
    auto text_member = [&](const char* key) -> const std::string* {
        auto it = request.find(key);
        if (it == request.end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    // An option has already replaced the document's method here; the route's own comes last.
    const std::string method = text_member("method") ? *text_member("method") : http.method;
    std::string path = text_member("path") ? *text_member("path") : sample_path(http.path);
    // "/a?x=1" leaves the path "/a" and the query {"x":"1"}. The suffix is cut even when the
    // document brings its own query, which then wins. This must come before matching.
    if (const auto mark = path.find('?'); mark != std::string::npos) {
        const std::string query = path.substr(mark + 1);
        path.resize(mark);
        if (!request.contains("query")) request["query"] = parse_query(query);
    }
    Json params = Json::object();
    // A path that doesn't match leaves params empty; it is not an error.
    if (auto found = match_request(route, method, path)) {
        for (const auto& [name, value] : *found) params[name] = value;
    }
    request["method"] = method;
    request["path"] = path;
    // Params and config replace whatever the document held under those keys, while the members
    // below are filled in just when absent, so an explicit null stays.
    request["params"] = std::move(params);
    request["config"] = http.document;
    if (!request.contains("query")) request["query"] = Json::object();
    if (!request.contains("headers")) request["headers"] = Json::object();
    if (!request.contains("body")) request["body"] = "";
    if (!request.contains("json")) request["json"] = nullptr;
    return config::sort_keys(request);
}

}  // namespace corvane::devcli::wendpath
