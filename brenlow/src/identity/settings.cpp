/*
 * Adds a configuration warning for each web user whose password is not a whole accepted hash, and
 * registers the auth section with that check attached. The parsed AuthConfig supplies the values;
 * the node tree serves to find their position in the file.
 */
#include "brenlow/identity/settings.hpp"

#include "brenlow/identity/password_hash.hpp"
#include "corvane/util/text.hpp"
#include "corvane/config/register_section.hpp"
#include "corvane/config/untagged.hpp"

namespace brenlow::identity {

namespace config = corvane::config;

void warn_password_forms(const AuthConfig& auth, const config::Node* node, const std::string& path,
                         std::string_view file, std::vector<config::ConfigError>& out) {
    const config::Node* users = config::follow_aliases(config::map_member(node, "users"));
    for (const auto& [name, value] : auth.users) {
        const std::string_view password = corvane::util::trim_unicode(value.password());
        // Entries with a blank name or password get no warning here.
        if (password.empty() || corvane::util::trim_unicode(name).empty()) continue;
        const PasswordForm form = password_form(password);
        if (form == PasswordForm::Hash) continue;
        config::ConfigError w;
        w.message = form == PasswordForm::Plain
                        ? "the password is written in clear; write its hash instead (yescrypt, bcrypt or sha512-crypt)"
                        : "the password is no whole yescrypt ($y$), bcrypt ($2b$) or sha512-crypt ($6$) hash; this "
                          "user cannot log in";
        w.path = path + ".users." + name;
        w.file = std::string(file);
        // Without a matching node the warning still goes out, just with no position set.
        if (const config::Node* at = config::follow_aliases(config::map_member(users, name))) w.mark = at->mark;
        out.push_back(std::move(w));
    }
}

}  // namespace brenlow::identity

// The explicit instantiation stands at global scope, outside brenlow::identity, because Section
// belongs to another namespace.
template class corvane::config::Section<
    corvane::config::ServerConfig,
    brenlow::identity::AuthConfig,
    &brenlow::identity::warn_password_forms>;
