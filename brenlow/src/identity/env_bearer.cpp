/*
 * Decides whether a request may pass on a bearer token kept in an environment variable.
 * presented_bearer cuts the token out of the Authorization header, env_bearer_admits compares it
 * with the variable's value, and unauthorized_body builds the 401 reply for a refusal.
 */
#include "brenlow/identity/env_bearer.hpp"

#include "brenlow/server/admin_api.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/secret_compare.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::identity {

std::optional<std::string_view> presented_bearer(std::string_view value, bool trim) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // A tab and printable ASCII pass; a single other byte, such as 0x0A or 0xC3, refuses the
        // whole header.
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    constexpr std::string_view kScheme = "Bearer ";
    if (value.size() < kScheme.size() || !value.starts_with(kScheme)) return std::nullopt;
    std::string_view token = value.substr(kScheme.size());
    return trim ? corvane::util::trim_unicode(token) : token;
}

bool env_bearer_admits(const server::RequestContext& ctx, std::string_view token_env) {
    const std::string_view name = corvane::util::trim_unicode(token_env);
    // No token configured: only this machine may call.
    if (name.empty()) return is_loopback_client(ctx.client);
    const std::string expected = corvane::platform::get_env(name).value_or("");
    // A variable that is named but unset or empty refuses everyone, rather than falling back to
    // the loopback rule above.
    if (expected.empty()) return false;
    const auto header = server::first_header(ctx.request.base(), "authorization");
    if (!header) return false;
    const auto presented = presented_bearer(*header, true);
    return presented && secrets_equal(*presented, expected);
}

listener::HttpResponse unauthorized_body() {
    return server::error_body(listener::http::status::unauthorized, "unauthorized");
}

}  // namespace brenlow::identity
