#pragma once
// Web-user tokens: the widget's anonymous visitors get a user id with a
// token that signs it (the id, a dot, and the HMAC-SHA256 of the id under the
// server's secret in lower-case hex); later requests present the token.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/server/types.hpp"
#include "brenlow/identity/settings.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::identity {

// The answer to a ticket request: the signed token and the id it proves.
struct UserTicket {
    std::string token;
    std::string user_id;
};

}  // namespace brenlow::identity

namespace corvane::config {

template <>
struct Describe<brenlow::identity::UserTicket> {
    using T = brenlow::identity::UserTicket;
    static constexpr std::string_view name = "UserTicket";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(token), CORVANE_FIELD(user_id)};
};

}  // namespace corvane::config

namespace brenlow::identity {

inline constexpr std::string_view kWebUserLogTarget = "brenlow::web_user";
inline constexpr std::string_view kSecretFile = "data/web_user_secret";

// The secret stored at `path` (trimmed), or a new one of 64 lower-case hex
// digits (two random UUIDs) written there, the file made readable by its
// owner only. A failure to store is logged; the new secret is used anyway.
std::string load_or_create_secret(const std::filesystem::path& path);

// The secret of the server state: with `web_user_secret_env` named, that
// variable's value when set and not empty (no file then), else none; without
// it, load_or_create_secret of `secret_file`.
std::optional<std::string> select_secret(const AuthConfig& auth,
                                         const std::filesystem::path& secret_file = kSecretFile);

std::string hex_encode_tag(const std::array<std::uint8_t, 32>& digest);
std::string sign_user_token(std::string_view secret, std::string_view user_id);
// The id that the token proves, or nothing (the tag is compared in constant time).
std::optional<std::string> verify_user_token(std::string_view secret, std::string_view token);

// The id a ticket request asks for: the body's `user_id` string, trimmed,
// when not blank; else the `x-user-id` header, trimmed, when visible ASCII
// and not blank; else nothing.
std::optional<std::string> requested_user_id(const server::Headers& headers, const corvane::Json& body);

// Whether any identity already uses an id (under any channel); an error or an
// unknown answer counts as "in use".
using IdentityExists = std::function<corvane::Result<bool>(const std::string& id)>;

// The id a ticket is issued for. A requested id is signed only when the
// caller's valid token already proves it, or when no identity uses it yet;
// otherwise (and without a request) a fresh random UUID is issued, so that
// nobody obtains a ticket for someone else's id.
std::string choose_ticket_user_id(const std::optional<std::string>& requested, const std::optional<std::string>& proven,
                                  const IdentityExists& identity_exists);

// The answer of POST /v1/user-ticket when the server has no secret (404),
// given before the body is read.
server::HandlerReply user_ticket_not_configured();

// POST /v1/user-ticket with its body already read as a JSON value. Without a
// secret: 404. The registry check (`identity_exists`) blocks: call this on
// the blocking pool.
server::HandlerReply issue_user_ticket(const std::optional<std::string>& secret, const server::Headers& headers,
                               const corvane::Json& body, const IdentityExists& identity_exists);

// The caller's web user id. With a secret: the id that a valid `x-user-token`
// proves (`x-user-id` ignored). Without one: `x-user-id` as sent, when not
// empty. server::Headers with bytes other than visible ASCII and tab count as absent.
std::optional<std::string> resolve_web_user_id(const std::optional<std::string>& web_user_secret,
                                               const server::Headers& headers);

}  // namespace brenlow::identity
