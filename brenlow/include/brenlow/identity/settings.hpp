#pragma once
// The `auth` section of server.yaml: named admin tokens, a variable that
// supplies more of them, the web-login users and the variable that holds the
// secret for signing web-user tokens. Tokens and passwords are secrets: they
// are blanked in every shown form and never quoted in a failure. Registered
// with the server configuration's reader (`kServerAuth`); admin_auth.hpp and
// web_user.hpp make the tokens, users and signing secret of it.
//
// A token or user entry is written either as the secret alone (a string) or
// as a map with the secret and the agent templates it is limited to; the two
// forms are told apart by the kind of value only.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/section_handle.hpp"
#include "corvane/server_config/server_config.hpp"

namespace brenlow::identity {

struct AdminTokenValue {
    struct Scoped {
        std::string token;
        std::vector<std::string> templates;
        friend bool operator==(const Scoped&, const Scoped&) = default;
    };
    using Variant = std::variant<std::string, Scoped>;  // Plain (the token itself), then Scoped
    Variant value;

    bool scoped() const { return value.index() == 1; }
    const std::string& token() const { return scoped() ? std::get<Scoped>(value).token : std::get<std::string>(value); }
    // Empty for the plain form.
    std::span<const std::string> templates() const {
        return scoped() ? std::span<const std::string>(std::get<Scoped>(value).templates)
                        : std::span<const std::string>();
    }

    friend bool operator==(const AdminTokenValue&, const AdminTokenValue&) = default;
};

struct AdminUserValue {
    struct Scoped {
        std::string password;
        std::vector<std::string> templates;
        friend bool operator==(const Scoped&, const Scoped&) = default;
    };
    using Variant = std::variant<std::string, Scoped>;  // Plain (the password itself), then Scoped
    Variant value;

    bool scoped() const { return value.index() == 1; }
    const std::string& password() const {
        return scoped() ? std::get<Scoped>(value).password : std::get<std::string>(value);
    }
    std::span<const std::string> templates() const {
        return scoped() ? std::span<const std::string>(std::get<Scoped>(value).templates)
                        : std::span<const std::string>();
    }

    friend bool operator==(const AdminUserValue&, const AdminUserValue&) = default;
};

struct AuthConfig {
    std::string admin_token_env;                          // empty: no such variable
    std::map<std::string, AdminTokenValue> admin_tokens;  // by token name; names are not secret
    std::map<std::string, AdminUserValue> users;          // by user name
    std::string web_user_secret_env;                      // empty: the secret kept in data/web_user_secret

    friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

}  // namespace brenlow::identity

namespace corvane::config {

template <>
struct Describe<brenlow::identity::AdminTokenValue::Scoped> {
    using T = brenlow::identity::AdminTokenValue::Scoped;
    static constexpr std::string_view name = "AdminTokenValue::Scoped";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(token, kRequired | kSecret),
        CORVANE_FIELD(templates),
    };
};

template <>
struct Describe<brenlow::identity::AdminTokenValue> {
    static constexpr std::string_view name = "AdminTokenValue";
    static constexpr bool untagged = true;
    static constexpr bool secret = true;
};

template <>
struct Describe<brenlow::identity::AdminUserValue::Scoped> {
    using T = brenlow::identity::AdminUserValue::Scoped;
    static constexpr std::string_view name = "AdminUserValue::Scoped";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(password, kRequired | kSecret),
        CORVANE_FIELD(templates),
    };
};

template <>
struct Describe<brenlow::identity::AdminUserValue> {
    static constexpr std::string_view name = "AdminUserValue";
    static constexpr bool untagged = true;
    static constexpr bool secret = true;
};

template <>
struct Describe<brenlow::identity::AuthConfig> {
    using T = brenlow::identity::AuthConfig;
    static constexpr std::string_view name = "AuthConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(admin_token_env),
        CORVANE_FIELD(admin_tokens),
        CORVANE_FIELD(users),
        CORVANE_FIELD(web_user_secret_env),
    };
};

}  // namespace corvane::config

namespace brenlow::identity {

// A web-login user whose password is written in clear (it still works), or
// whose password looks like a crypt hash that cannot be checked (the user
// cannot log in): a warning for each (password_hash.hpp).
void warn_password_forms(const AuthConfig& auth, const corvane::config::Node* node, const std::string& path,
                         std::string_view file, std::vector<corvane::config::ConfigError>& out);

}  // namespace brenlow::identity

extern template class corvane::config::Section<
    corvane::config::ServerConfig,
    brenlow::identity::AuthConfig,
    &brenlow::identity::warn_password_forms>;

namespace brenlow::identity {

// The `auth` section of server.yaml, written after `logging` and before the
// other areas' sections.
inline const corvane::config::Section<corvane::config::ServerConfig, AuthConfig, &warn_password_forms> kServerAuth{"auth",
                                                                                                                   5};

}  // namespace brenlow::identity
