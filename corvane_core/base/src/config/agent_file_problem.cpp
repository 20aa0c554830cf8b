#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/config/yaml_document.hpp"

namespace corvane::config {
namespace {

bool has_top_key(const Document& doc, std::string_view key) {
    const Node* root = unknown_keys_detail::resolved(doc.root());
    if (!root || root->kind != NodeKind::Map) return false;
    for (const auto& entry : root->entries) {
        const Node* k = unknown_keys_detail::resolved(entry.first);
        if (k && k->yaml_scalar && k->raw == key) return true;
    }
    return false;
}

// " (unknown key 'instructons' at line 3 — ignored; ...)", or nothing.
template <DescribedStruct T>
std::string unknown_key_note(const Document& doc) {
    std::string note;
    for (const auto& w : unknown_keys<T>(doc.root())) {
        note += note.empty() ? " (" : "; ";
        if (!w.path.empty()) note += w.path + ": ";
        note += w.message;
    }
    return note.empty() ? note : note + ")";
}

}  // namespace

std::string agent_file_problem(std::string_view text, std::string_view file) {
    auto doc = parse_yaml(text);
    if (!doc) {
        doc.error().file = std::string(file);
        return doc.error().text();
    }
    if (has_top_key(*doc, "agents")) {
        auto list = config_yaml::read_agents_file(text, file);
        if (!list) return list.error().text() + unknown_key_note<AgentsFile>(*doc);
        if (list->agents.empty()) return std::string(file) + ": the `agents` list is empty";
        return std::string(file) + ": no template";
    }
    auto single = config_yaml::read_agent_config(text, file);
    if (!single) return single.error().text() + unknown_key_note<AgentConfig>(*doc);
    return std::string(file) + ": no template";
}

}  // namespace corvane::config
