#pragma once
// Request helpers of the router that several handlers share: the login
// cookie.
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

}  // namespace brenlow::server
