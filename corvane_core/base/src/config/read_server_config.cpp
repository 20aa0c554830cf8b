#include "corvane/config/readers.hpp"
#include "corvane/config/server_config_file.hpp"
#include "corvane/config/text_file.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/http/host_entry.hpp"

#include <string>

namespace corvane::config_yaml {

using namespace corvane::config;

namespace {

const Node* resolved(const Node* n) {
    while (n && n->kind == NodeKind::Alias) n = n->target;
    return n;
}

// The value under `key` of a map node; null when the node is no map or lacks the key.
const Node* member(const Node* map, std::string_view key) {
    map = resolved(map);
    if (!map || map->kind != NodeKind::Map) return nullptr;
    for (const auto& [k, v] : map->entries) {
        const Node* kn = resolved(k);
        if (kn->yaml_scalar && kn->raw == key) return v;
    }
    return nullptr;
}

// A limit of 0 would let no model call run at all, so every turn would wait
// for ever: read it as 1 and say so.
void correct_concurrency_limit(const Document& doc, std::string_view file, LoadedServerConfig& out) {
    if (out.config.kernel.concurrency_limit != 0) return;
    out.config.kernel.concurrency_limit = 1;
    ConfigError w;
    w.message = "0 would let no model call run; using 1";
    w.path = "kernel.concurrency_limit";
    w.file = std::string(file);
    if (const Node* at = resolved(member(member(doc.root(), "kernel"), "concurrency_limit"))) w.mark = at->mark;
    out.warnings.push_back(std::move(w));
}

// An allow_hosts entry that is no host or host:port admits nothing: say so
// instead of leaving the operator to wonder why a host stays refused.
void warn_unusable_hosts(const Document& doc, std::string_view file, LoadedServerConfig& out) {
    const auto& hosts = out.config.tools.allow_hosts;
    const Node* list = resolved(member(member(doc.root(), "tools"), "allow_hosts"));
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (http::parse_host_entry(hosts[i])) continue;
        ConfigError w;
        w.message = "'" + hosts[i] + "' is no host or host:port; it admits nothing";
        w.path = "tools.allow_hosts[" + std::to_string(i) + "]";
        w.file = std::string(file);
        if (list && list->kind == NodeKind::Seq && i < list->items.size())
            if (const Node* at = resolved(list->items[i])) w.mark = at->mark;
        out.warnings.push_back(std::move(w));
    }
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
    warn_unusable_hosts(*doc, file, out);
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
