/*
 * Turns path rules into JSON and back, so that rules written by one function can be rebuilt by the
 * other. Both directions share one table of names for what a secret path covers. Reading is strict
 * where a wrong guess would change the rules: the two lists must be present and each entry well
 * formed, or the whole value is refused. The remaining settings fall back to defaults when their
 * keys are absent.
 */
#include "corvane/platform/path_rules_json.hpp"

#include <array>
#include <utility>

#include "corvane/util/json.hpp"

namespace corvane::platform {
namespace {

// Searched by kind when writing and by name when reading; a kind without a row here is written as
// "file" and so comes back as a different kind.
constexpr std::array<std::pair<SecretPath::Covers, const char*>, 4> kCovers = {{
    {SecretPath::Covers::file, "file"},
    {SecretPath::Covers::folder, "folder"},
    {SecretPath::Covers::logs_in_folder, "logs_in_folder"},
    {SecretPath::Covers::store, "store"},
}};

Json paths(const std::vector<std::filesystem::path>& list) {
    Json out = Json::array();
    for (const auto& p : list) out.push_back(p.string());
    return out;
}

}  // namespace

Json path_rules_to_json(const PathRules& rules) {
    Json secrets = Json::array();
    for (const auto& s : rules.secrets) {
        const char* covers = "file";
        for (const auto& [kind, name] : kCovers)
            if (kind == s.covers) covers = name;
        secrets.push_back(Json{{"covers", covers}, {"path", s.path.string()}, {"reason", s.reason}});
    }
    return Json{{"allowed", paths(rules.allowed)},
                {"allowed_named", rules.allowed_named},
                {"anywhere", rules.anywhere},
                {"config_dir", rules.config_dir.string()},
                {"secrets", std::move(secrets)}};
}

Result<PathRules> path_rules_from_json(const Json& value) {
    // Each malformed shape gives this same error, so the caller learns that the rules were refused
    // but not which entry was at fault.
    auto bad = [] { return Err{std::string("path rules of an unknown form")}; };
    if (!value.is_object()) return bad();
    PathRules rules;
    const auto allowed = value.find("allowed");
    const auto secrets = value.find("secrets");
    if (allowed == value.end() || !allowed->is_array() || secrets == value.end() || !secrets->is_array()) return bad();
    for (const auto& p : *allowed) {
        if (!p.is_string()) return bad();
        rules.allowed.emplace_back(p.get<std::string>());
    }
    // An absent flag reads as false and an absent config_dir as an empty path; neither is an
    // error.
    rules.allowed_named = value.value("allowed_named", false);
    rules.anywhere = value.value("anywhere", false);
    rules.config_dir = value.value("config_dir", std::string());
    for (const auto& s : *secrets) {
        if (!s.is_object() || !s.contains("path") || !s["path"].is_string()) return bad();
        SecretPath secret;
        secret.path = s["path"].get<std::string>();
        secret.reason = s.value("reason", std::string());
        // An entry without "covers" is taken as "file", while a name outside the table, say
        // "files", refuses the whole value instead of dropping or reinterpreting that secret.
        const std::string covers = s.value("covers", std::string("file"));
        bool known = false;
        for (const auto& [kind, name] : kCovers)
            if (covers == name) {
                secret.covers = kind;
                known = true;
            }
        if (!known) return bad();
        rules.secrets.push_back(std::move(secret));
    }
    return rules;
}

}  // namespace corvane::platform
