#pragma once
// The admin tokens and web-login users that the HTTP server checks requests
// against, made from the `auth` section of server.yaml: secrets trimmed,
// empty ones dropped, unnamed tokens named, repeated tokens removed.
//
// Tokens and passwords are secrets: nothing here logs them, the printed
// forms (operator<<) blank them, and checks compare them in constant time.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenlow/identity/settings.hpp"

namespace brenlow::identity {

struct AdminToken {
    std::string name;   // as configured, or short_hash_id of the token; not secret
    std::string token;  // secret
    // Nothing: not limited (plain entries and tokens of `admin_token_env`);
    // otherwise the templates the token is limited to (possibly none).
    std::optional<std::vector<std::string>> templates;

    friend bool operator==(const AdminToken&, const AdminToken&) = default;
};

struct WebUser {
    std::string name;
    std::string password;  // secret
    std::optional<std::vector<std::string>> templates;  // as for AdminToken

    friend bool operator==(const WebUser&, const WebUser&) = default;
};

// The printed forms show names and templates, never the secret.
std::ostream& operator<<(std::ostream& out, const AdminToken& token);
std::ostream& operator<<(std::ostream& out, const WebUser& user);

// Nothing when admin authentication is not configured (no `admin_tokens`
// entry and a blank `admin_token_env`): the admin API is open. Otherwise the
// usable tokens, possibly none (the admin API is then locked):
//   1. `admin_tokens` by name: token trimmed (blank: dropped), name trimmed
//      (blank: short_hash_id of the token);
//   2. the variable `admin_token_env` names, split at "," ";" CR and LF, each
//      piece trimmed: "name=token" or a bare token (named by its hash);
//   3. a token that came earlier in this order is dropped.
std::optional<std::vector<AdminToken>> resolve_admin_tokens(const AuthConfig& auth);

// The `users` by name with name and password trimmed; blank ones dropped.
std::vector<WebUser> resolve_web_users(const AuthConfig& auth);

// The entry whose token equals `presented`, or nullptr. Every entry is
// compared, each in constant time.
const AdminToken* match_admin_token(const std::vector<AdminToken>& tokens, std::string_view presented);

// The user named `name` (exactly) whose password equals `password`, or
// nullptr. The password comparison runs also for an unknown name, so the
// answer time does not tell which names exist.
const WebUser* match_web_user(const std::vector<WebUser>& users, std::string_view name, std::string_view password);

}  // namespace brenlow::identity
