#include "corvane/config/readers.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/server_config/server_config_file.hpp"

#include <string>

namespace corvane::config_yaml {

using namespace corvane::config;

namespace {

// A limit of 0 would let no model call run at all, so every turn would wait
// for ever: read it as 1 and say so.
void correct_concurrency_limit(const Document& doc, std::string_view file, LoadedServerConfig& out) {
    if (out.config.kernel.concurrency_limit != 0) return;
    out.config.kernel.concurrency_limit = 1;
    ConfigError w;
    w.message = "0 would let no model call run; using 1";
    w.path = "kernel.concurrency_limit";
    w.file = std::string(file);
    if (const Node* at = follow_aliases(map_member(map_member(doc.root(), "kernel"), "concurrency_limit")))
        w.mark = at->mark;
    out.warnings.push_back(std::move(w));
}

}  // namespace

Result<LoadedServerConfig, ConfigError> read_server_config_text(std::string_view text, std::string_view file) {
    auto doc = parse_yaml(text);
    if (!doc) {
        doc.error().file = std::string(file);
        return Err{std::move(doc.error())};
    }
    auto config = read_document<ServerConfig>(*doc, Flavor::Yaml);
    if (!config) {
        config.error().file = std::string(file);
        return Err{std::move(config.error())};
    }
    LoadedServerConfig out;
    out.config = std::move(*config);
    out.from_file = true;
    correct_concurrency_limit(*doc, file, out);
    section_warnings(out.config.sections, Describe<ServerConfig>::name, doc->root(), file, out.warnings);
    for (auto& w : unknown_keys<ServerConfig>(doc->root(), file)) out.warnings.push_back(std::move(w));
    return out;
}

Result<LoadedServerConfig, ConfigError> read_server_config(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        if (text.error().not_found) return LoadedServerConfig{};
        ConfigError e;
        e.message = "cannot read the file: " + text.error().message;
        e.file = path.string();
        return Err{std::move(e)};
    }
    return read_server_config_text(*text, path.string());
}

}  // namespace corvane::config_yaml
