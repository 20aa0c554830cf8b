#pragma once
// Request helpers of the router that several handlers share: the login
// cookie and the caller's web user id.
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/server/types.hpp"

namespace brenlow::server {

// The value of the cookie `name` from the first `cookie` header: pieces split
// at ";" and trimmed, each split at its first "="; the first piece whose name
// matches gives the rest (possibly empty). Nothing when the header is missing,
// holds bytes other than visible ASCII and tab, or has no such piece.
std::optional<std::string> session_cookie_token(const Headers& headers, std::string_view name);

// The caller's web user id. With a secret: the id that a valid `x-user-token`
// proves (`x-user-id` ignored). Without one: `x-user-id` as sent, when not
// empty. Headers with bytes other than visible ASCII and tab count as absent.
std::optional<std::string> resolve_web_user_id(const std::optional<std::string>& web_user_secret,
                                               const Headers& headers);

}  // namespace brenlow::server
