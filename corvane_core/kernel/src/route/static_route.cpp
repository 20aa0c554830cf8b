/*
 * Serves files from a static route's folder. resolve_static_file screens the requested text, picks
 * the file or the folder's index, opens it under path rules and returns its bytes with a content
 * type. The text checks refuse odd names early, while static_route_rules supplies the limits that
 * hold when the file is opened. Refusals and read failures alike come back as an empty result, so
 * the caller cannot tell them apart.
 */
#include "corvane/route/static_route.hpp"

#include <vector>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::route {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string, std::less<>>& builtin_types() {
    // Built once, on first use, and then shared by later calls.
    static const std::map<std::string, std::string, std::less<>> types = {
        {".js", "text/javascript; charset=utf-8"},   {".mjs", "text/javascript; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},     {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},       {".css", "text/css; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},       {".json", "application/json"},
        {".xml", "application/xml"},                 {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},               {".svg", "image/svg+xml"},
        {".png", "image/png"},                       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},                     {".gif", "image/gif"},
        {".webp", "image/webp"},                     {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},                        {".woff", "font/woff"},
        {".woff2", "font/woff2"},                    {".mp4", "video/mp4"},
        {".webm", "video/webm"},                     {".mp3", "audio/mpeg"},
    };
    return types;
}

}  // namespace

bool is_hidden_name(std::string_view name) { return name.empty() || name.front() == '.'; }

std::string content_type_for(const fs::path& path, const std::map<std::string, std::string>& mime) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    // The text after the last dot counts: "a.tar.gz" is looked up as ".gz". Keys in mime therefore
    // need the leading dot, and case must match.
    const std::string ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) return "application/octet-stream";
    const std::string key = "." + ext;
    // The route's own table goes first, so it can override a built-in type.
    if (auto it = mime.find(key); it != mime.end()) return it->second;
    if (auto it = builtin_types().find(key); it != builtin_types().end()) return it->second;
    return "application/octet-stream";
}

std::optional<StaticFile> resolve_static_file(const StaticRoute& route, std::string_view rest) {
    // A NUL would end the name the file system sees ("a.txt%00.png" is
    // a.txt); no file a route serves is named with a control character.
    if (util::has_control_character(rest)) return std::nullopt;
    if (!rest.empty()) {
        std::size_t start = 0;
        for (;;) {
            const auto slash = rest.find('/', start);
            const auto piece = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
            // Refuses empty pieces, hidden names, "." and "..": "docs//a", "docs/" and
            // "docs/.git/x" all stop here. rest is split afresh because match_pieces decodes it
            // after joining, so a "%2F" in the request has become a real slash by now.
            if (piece.empty() || piece.front() == '.') return std::nullopt;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        for (const auto& component : fs::path(std::string(rest)))
            if (component == ".." || component.has_root_path() || component == "/") return std::nullopt;
    }
    // An empty rest means the route's folder itself, which leads to the index below.
    fs::path candidate = rest.empty() ? route.dir : route.dir / std::string(rest);
    std::error_code ec;
    // With the error_code overload a failed lookup throws nothing and counts as not a directory;
    // the open below then decides.
    if (fs::is_directory(candidate, ec)) {
        // Without an index a folder is not served. With index "index.html", "docs" becomes
        // "docs/index.html" under the route's folder.
        if (!route.index) return std::nullopt;
        candidate /= *route.index;
    }
    // The one gate, at every request: a link (or one swapped in since) that
    // leads out of the folder, and the server's own files, are not served.
    auto file = platform::open_permitted_file(candidate.native(), static_route_rules(route.dir));
    if (!file) return std::nullopt;
    // The name is taken from the opened file, not from the request, so an index with a hidden name
    // is refused as well.
    const std::string name = file->path().filename().native();
    if (util::is_valid_utf8(name) && is_hidden_name(name)) return std::nullopt;
    auto bytes = file->read_all();
    if (!bytes) return std::nullopt;
    return StaticFile{content_type_for(file->path(), route.mime), std::move(*bytes)};
}

platform::PathRules static_route_rules(const fs::path& dir) {
    // Starts from the server's file rules and allows this folder. rules is a local copy, so the
    // changed reason does not reach the shared settings.
    auto rules = tool_reach()->files.with_allowed({dir.string()});
    rules.outside_reason = "it leads outside the route's folder";
    return rules;
}

}  // namespace corvane::route
