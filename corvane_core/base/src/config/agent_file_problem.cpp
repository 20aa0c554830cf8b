/*
 * Explains why the text of an agent file gives no template, and finds the agents it names.
 * find_problem parses the YAML, takes the list form or the single form by the presence of a
 * top-level `agents` key, and runs the matching typed reader to obtain its error.
 * agent_file_failure joins that reason to the names from agent_names_in, which needs only YAML
 * that parses, so names are found even where the typed read fails.
 */
#include "corvane/config/config_yaml.hpp"
#include "corvane/config/load.hpp"
#include "corvane/config/unknown_keys.hpp"
#include "corvane/config/yaml_document.hpp"

namespace corvane::config {
namespace {

const Node* top_value(const Document& doc, std::string_view key) {
    const Node* root = unknown_keys_detail::resolved(doc.root());
    if (!root || root->kind != NodeKind::Map) return nullptr;
    for (const auto& entry : root->entries) {
        const Node* k = unknown_keys_detail::resolved(entry.first);
        if (k && k->yaml_scalar && k->raw == key) return unknown_keys_detail::resolved(entry.second);
    }
    return nullptr;
}

// Looks at the key alone: top_value returns null both for an absent key and for a value that
// resolves to null, and the choice of form must tell these apart.
bool has_top_key(const Document& doc, std::string_view key) {
    const Node* root = unknown_keys_detail::resolved(doc.root());
    if (!root || root->kind != NodeKind::Map) return false;
    for (const auto& entry : root->entries) {
        const Node* k = unknown_keys_detail::resolved(entry.first);
        if (k && k->yaml_scalar && k->raw == key) return true;
    }
    return false;
}

// The text of a `name` key of the mapping, when it is a text.
void push_name(const Node* map, std::vector<std::string>& names) {
    // Null is accepted, so callers can pass what resolved() gives without a test.
    if (!map || map->kind != NodeKind::Map) return;
    for (const auto& entry : map->entries) {
        const Node* k = unknown_keys_detail::resolved(entry.first);
        const Node* v = unknown_keys_detail::resolved(entry.second);
        if (k && k->yaml_scalar && k->raw == "name" && v && v->kind == NodeKind::String && !v->text.empty())
            names.push_back(v->text);
    }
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

struct Found {
    std::string text;  // "<file>: <reason>"
    std::uint64_t line = 0;
};

Found find_problem(std::string_view text, std::string_view file) {
    auto doc = parse_yaml(text);
    if (!doc) {
        doc.error().file = std::string(file);
        return {doc.error().text(), doc.error().mark.line};
    }
    if (has_top_key(*doc, "agents")) {
        auto list = config_yaml::read_agents_file(text, file);
        if (!list) return {list.error().text() + unknown_key_note<AgentsFile>(*doc), list.error().mark.line};
        if (list->agents.empty()) return {std::string(file) + ": the `agents` list is empty", 0};
        return {std::string(file) + ": no template", 0};
    }
    auto single = config_yaml::read_agent_config(text, file);
    if (!single) return {single.error().text() + unknown_key_note<AgentConfig>(*doc), single.error().mark.line};
    return {std::string(file) + ": no template", 0};
}

}  // namespace

std::string agent_file_problem(std::string_view text, std::string_view file) { return find_problem(text, file).text; }

std::vector<std::string> agent_names_in(std::string_view text) {
    std::vector<std::string> names;
    auto doc = parse_yaml(text);
    if (!doc) return names;
    // A name at the root comes first, then those of the `agents` items in file order; repeated
    // names are kept.
    push_name(unknown_keys_detail::resolved(doc->root()), names);
    if (const Node* list = top_value(*doc, "agents"); list && list->kind == NodeKind::Seq)
        for (const Node* item : list->items) push_name(unknown_keys_detail::resolved(item), names);
    return names;
}

ConfigProblem agent_file_failure(std::string_view text, std::string_view file, std::string_view folder_name) {
    Found found = find_problem(text, file);
    ConfigProblem problem;
    problem.kind = ConfigFileKind::Agent;
    problem.file = std::string(file);
    problem.line = found.line;
    // problem.file already holds the name, so the prefix is cut from the reason.
    problem.error = std::string(without_file(found.text, file));
    problem.agents = agent_names_in(text);
    // A text that does not parse gives no names; the folder then stands in, so `agents` is never
    // empty.
    if (problem.agents.empty()) problem.agents.push_back(std::string(folder_name));
    return problem;
}

}  // namespace corvane::config
