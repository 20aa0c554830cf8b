#include "corvane/config/readers.hpp"
#include "corvane/config/server_config_file.hpp"
#include "corvane/config/text_file.hpp"

#include <map>
#include <string>
#include <type_traits>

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

template <class T>
struct MapOfStructs : std::false_type {};
template <class V>
struct MapOfStructs<std::map<std::string, V>> : std::bool_constant<DescribedStruct<V>> {
    using mapped = V;
};

template <DescribedStruct T>
void warn_unknown_keys(const Node* node, const std::string& path, std::string_view file,
                       std::vector<ConfigError>& out);

// Looks into a value whose type declares its keys.
template <class V>
void warn_unknown_keys_in(const Node* node, const std::string& path, std::string_view file,
                          std::vector<ConfigError>& out) {
    if constexpr (DescribedStruct<V>) {
        warn_unknown_keys<V>(node, path, file, out);
    } else if constexpr (MapOfStructs<V>::value) {
        node = resolved(node);
        if (!node || node->kind != NodeKind::Map) return;
        for (const auto& entry : node->entries) {
            const Node* kn = resolved(entry.first);
            const auto& v = entry.second;
            if (kn && kn->yaml_scalar) warn_unknown_keys_in<typename MapOfStructs<V>::mapped>(v, path + "." + kn->raw, file, out);
        }
    }
}

// A key that no field declares is skipped by the reader; a misspelt section
// or key would silently leave its setting at the default (an `auth` section
// written `auht` leaves the admin API open), so each one is reported:
// "unknown key 'auht' at line 12 — ignored".
template <DescribedStruct T>
void warn_unknown_keys(const Node* node, const std::string& path, std::string_view file,
                       std::vector<ConfigError>& out) {
    if constexpr (is_positional<T>()) {
        return;
    } else {
        node = resolved(node);
        if (!node || node->kind != NodeKind::Map) return;
        for (const auto& entry : node->entries) {
            const Node* kn = resolved(entry.first);
            const auto& v = entry.second;
            if (!kn || !kn->yaml_scalar) continue;
            bool known = false;
            for_each_field<T>([&](const auto& fs) {
                if (known || fs.key != kn->raw) return;
                known = true;
                using Value = typename std::decay_t<decltype(fs)>::value_type;
                warn_unknown_keys_in<Value>(v, path.empty() ? std::string(fs.key) : path + "." + std::string(fs.key),
                                            file, out);
            });
            if (known) continue;
            ConfigError w;
            w.message = "unknown key '" + kn->raw + "' at line " + std::to_string(kn->mark.line) + " — ignored";
            w.path = path;
            w.file = std::string(file);
            out.push_back(std::move(w));
        }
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
    warn_unknown_keys<ServerConfig>(doc->root(), "", file, out.warnings);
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
