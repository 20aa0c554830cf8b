/*
 * Turns the configured users into WebUser records and matches a name and password against them.
 * Names and passwords are trimmed when loaded but not when matched, and entries left blank are
 * dropped. match_web_user returns a pointer into the caller's vector, so it is valid only while
 * that vector is unchanged.
 */
#include <ostream>

#include "brenlow/identity/admin_auth.hpp"
#include "brenlow/identity/password_hash.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::identity {

std::vector<WebUser> resolve_web_users(const AuthConfig& auth) {
    std::vector<WebUser> users;
    for (const auto& [configured_name, value] : auth.users) {
        const auto name = corvane::util::trim_unicode(configured_name);
        const auto password = corvane::util::trim_unicode(value.password());
        if (name.empty() || password.empty()) continue;
        std::optional<std::vector<std::string>> templates;
        // No value means the user is not scoped; a scoped user with no templates keeps an empty
        // list, which is different.
        if (value.scoped()) templates.emplace(value.templates().begin(), value.templates().end());
        users.push_back(WebUser{std::string(name), std::string(password), std::move(templates)});
    }
    return users;
}

const WebUser* match_web_user(const std::vector<WebUser>& users, std::string_view name, std::string_view password) {
    const WebUser* user = nullptr;
    for (const auto& u : users)
        if (user == nullptr && u.name == name) user = &u;
    // An unknown name still pays for one check, against the first user's
    // password (a hash costs what a hash costs), so the answer time does
    // not tell which names exist.
    const std::string_view against = user ? std::string_view(user->password)
                                          : users.empty() ? std::string_view() : std::string_view(users.front().password);
    // Computed before user is tested; folding it into the return would skip the check for unknown
    // names.
    const bool equal = password_matches(against, password);
    return user && equal ? user : nullptr;
}

std::ostream& operator<<(std::ostream& out, const WebUser& user) {
    out << "WebUser{name=" << user.name << " password=<redacted>";
    if (user.templates) {
        out << " templates=[";
        for (std::size_t i = 0; i < user.templates->size(); ++i) out << (i ? "," : "") << (*user.templates)[i];
        out << "]";
    }
    return out << "}";
}

}  // namespace brenlow::identity
