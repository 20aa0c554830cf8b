#include <algorithm>
#include <ostream>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/secret_compare.hpp"
#include "brenlow/identity/short_hash_id.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::identity {
namespace {

using corvane::util::trim_unicode;

std::optional<std::vector<std::string>> scoped_templates(const AdminTokenValue& value) {
    if (!value.scoped()) return std::nullopt;
    const auto t = value.templates();
    return std::vector<std::string>(t.begin(), t.end());
}

// The tokens of the variable's value, in order: "name=token" or a bare token.
void add_env_tokens(std::string_view value, std::vector<AdminToken>& out) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = std::min(value.find_first_of(",;\n\r", start), value.size());
        const auto piece = trim_unicode(value.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        std::string name;
        std::string_view token = piece;
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            name = std::string(trim_unicode(piece.substr(0, eq)));
            token = trim_unicode(piece.substr(eq + 1));
            if (token.empty()) continue;
        }
        if (name.empty()) name = identity::short_hash_id(token);
        out.push_back(AdminToken{std::move(name), std::string(token), std::nullopt});
    }
}

void print_templates(std::ostream& out, const std::optional<std::vector<std::string>>& templates) {
    if (!templates) return;
    out << " templates=[";
    for (std::size_t i = 0; i < templates->size(); ++i) out << (i ? "," : "") << (*templates)[i];
    out << "]";
}

}  // namespace

std::optional<std::vector<AdminToken>> resolve_admin_tokens(const AuthConfig& auth) {
    std::vector<AdminToken> all;
    for (const auto& [configured_name, value] : auth.admin_tokens) {
        const auto token = trim_unicode(value.token());
        if (token.empty()) continue;
        std::string name(trim_unicode(configured_name));
        if (name.empty()) name = identity::short_hash_id(token);
        all.push_back(AdminToken{std::move(name), std::string(token), scoped_templates(value)});
    }
    const auto env_name = trim_unicode(auth.admin_token_env);
    if (!env_name.empty()) {
        if (auto value = corvane::platform::get_env(env_name)) add_env_tokens(*value, all);
    }
    std::vector<AdminToken> unique;
    for (auto& entry : all) {
        const bool repeated = std::any_of(unique.begin(), unique.end(),
                                          [&](const AdminToken& earlier) { return earlier.token == entry.token; });
        if (!repeated) unique.push_back(std::move(entry));
    }
    if (auth.admin_tokens.empty() && env_name.empty()) return std::nullopt;
    return unique;
}

const AdminToken* match_admin_token(const std::vector<AdminToken>& tokens, std::string_view presented) {
    const AdminToken* found = nullptr;
    for (const auto& t : tokens)
        if (secrets_equal(t.token, presented) && !found) found = &t;
    return found;
}

std::ostream& operator<<(std::ostream& out, const AdminToken& token) {
    out << "AdminToken{name=" << token.name << " token=<redacted>";
    print_templates(out, token.templates);
    return out << "}";
}

}  // namespace brenlow::identity
