#include "corvane/route/static_route.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace corvane::route {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string, std::less<>>& builtin_types() {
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

// `inner` lies in `outer` (both canonical), compared component by component.
bool inside(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i)
        if (i == inner.end() || *o != *i) return false;
    return true;
}

}  // namespace

bool is_hidden_name(std::string_view name) { return name.empty() || name.front() == '.'; }

std::string content_type_for(const fs::path& path, const std::map<std::string, std::string>& mime) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    const std::string ext = name.substr(dot + 1);
    if (!util::is_valid_utf8(ext)) return "application/octet-stream";
    const std::string key = "." + ext;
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
            if (piece.empty() || piece.front() == '.') return std::nullopt;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        for (const auto& component : fs::path(std::string(rest)))
            if (component == ".." || component.has_root_path() || component == "/") return std::nullopt;
    }
    fs::path candidate = rest.empty() ? route.dir : route.dir / std::string(rest);
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) {
        if (!route.index) return std::nullopt;
        candidate /= *route.index;
    }
    const fs::path dir = fs::canonical(route.dir, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(candidate, ec);
    if (ec) return std::nullopt;
    if (!inside(dir, file)) return std::nullopt;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const std::string name = file.filename().native();
    if (util::is_valid_utf8(name) && is_hidden_name(name)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return StaticFile{content_type_for(file, route.mime), bytes.str()};
}

}  // namespace corvane::route
