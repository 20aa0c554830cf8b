#pragma once
// Bearer tokens kept in an environment variable that the configuration
// names, read again on every request (the inbound webhook, the plug-in
// routes of the token mode).
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/server/router.hpp"

namespace brenlow::identity {

// The token of an "authorization" value: the value must be tab and visible
// ASCII only, at least 7 bytes and begin with "Bearer " (exactly). The rest
// is trimmed of Unicode white space when `trim` is set.
std::optional<std::string_view> presented_bearer(std::string_view value, bool trim);

// Whether the request may pass the check against the variable `token_env`
// names (trimmed). A blank name admits loopback clients only; otherwise the
// variable must hold a non-empty token equal to the presented one (compared
// in constant time). The variable is read now.
bool env_bearer_admits(const server::RequestContext& ctx, std::string_view token_env);

// 401 {"error": "unauthorized"}.
listener::HttpResponse unauthorized_body();

}  // namespace brenlow::identity
