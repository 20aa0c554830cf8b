/*
 * Issues and checks signed web-user tokens of the form id, dot, hex HMAC-SHA256 of the id. The
 * signing secret comes from an environment variable or from a file that is created on first need.
 * issue_user_ticket settles on an id and signs it; resolve_web_user_id later recovers that id from
 * the x-user-token header. Both must be given the same secret, as a token signed under another one
 * does not verify.
 */
#include "brenlow/identity/web_user.hpp"

#include <fstream>
#include <sstream>

#include "brenlow/identity/secret_compare.hpp"
#include "corvane/config/write.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane/values/pid.hpp"

namespace brenlow::identity {

namespace log = corvane::log;

namespace {

std::string uuid_digits() {
    std::string out;
    for (char c : corvane::Uuid::new_v4().hyphenated())
        if (c != '-') out.push_back(c);
    return out;
}

// An empty file gives an empty string, not nullopt: inserting nothing marks buf as failed, while
// only in is tested.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buf.str();
}

}  // namespace

std::string load_or_create_secret(const std::filesystem::path& path) {
    // Whoever holds it signs user tokens: no tool reads it, under any name.
    corvane::platform::protect_path(path, corvane::platform::SecretPath::Covers::file, "it is the web-user secret");
    // A missing, unreadable, blank or non-UTF-8 file leads to a new secret below, and tokens
    // signed with an earlier one then stop verifying. Trimming keeps a trailing newline out of the
    // key.
    if (auto text = read_text_file(path); text && corvane::util::is_valid_utf8(*text)) {
        const std::string_view trimmed = corvane::util::trim_unicode(*text);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    const std::string secret = uuid_digits() + uuid_digits();
    if (path.has_parent_path() && !path.parent_path().empty()) corvane::platform::create_dir_all(path.parent_path());
    corvane::platform::FsError error;
    // A failed write is only logged: the secret still works for this run, but the next start will
    // make another.
    if (!corvane::platform::write_private_file(path, secret, &error))
        log::warn(kWebUserLogTarget, "failed to persist web-user secret; identities will not survive restart",
                  {{"path", path.string()}, {"error", error.message}});
    return secret;
}

// Once a variable is named, the file is not consulted: if the variable is unset or empty the
// result is nullopt, which issue_user_ticket answers with 404.
std::optional<std::string> select_secret(const AuthConfig& auth,
                                         const std::filesystem::path& secret_file) {
    const std::string_view env_name = corvane::util::trim_unicode(auth.web_user_secret_env);
    if (!env_name.empty()) {
        auto value = corvane::platform::get_env(env_name);
        if (value && !value->empty()) return *value;
        return std::nullopt;
    }
    return load_or_create_secret(secret_file);
}

std::string hex_encode_tag(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    // The high half of the byte goes first, so 0xA7 becomes "a7" and 32 bytes fill the 64 reserved
    // characters.
    for (auto b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

std::string sign_user_token(std::string_view secret, std::string_view user_id) {
    return std::string(user_id) + "." + hex_encode_tag(corvane::platform::hmac_sha256(secret, user_id));
}

// Splits at the last dot because the hex tag has none while an id may: "a.b.<tag>" gives the id
// "a.b". An empty id or an empty tag is rejected before any hashing.
std::optional<std::string> verify_user_token(std::string_view secret, std::string_view token) {
    const auto dot = token.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == token.size()) return std::nullopt;
    const std::string_view id = token.substr(0, dot);
    const std::string_view tag = token.substr(dot + 1);
    const std::string expected = hex_encode_tag(corvane::platform::hmac_sha256(secret, id));
    if (!secrets_equal(tag, expected)) return std::nullopt;
    return std::string(id);
}

// The body wins over the header; a user_id that is blank or not a string counts as absent and lets
// the header speak.
std::optional<std::string> requested_user_id(const server::Headers& headers, const corvane::Json& body) {
    if (body.is_object()) {
        auto it = body.find("user_id");
        if (it != body.end() && it->is_string()) {
            const std::string_view trimmed = corvane::util::trim_unicode(it->get_ref<const std::string&>());
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    if (auto header = server::visible_header(headers, "x-user-id")) {
        const std::string_view trimmed = corvane::util::trim_unicode(*header);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

// Grants a requested id only if the caller's token already proves it or the lookup succeeds and
// finds it unused. A failed lookup or a missing callback counts as taken, so asking for an
// existing "ann" without her token yields a fresh UUID, not a ticket for "ann".
std::string choose_ticket_user_id(const std::optional<std::string>& requested, const std::optional<std::string>& proven,
                                  const IdentityExists& identity_exists) {
    if (requested) {
        if (proven && *proven == *requested) return *requested;
        if (identity_exists) {
            auto exists = identity_exists(*requested);
            if (exists.ok() && !*exists) return *requested;
        }
    }
    return corvane::Uuid::new_v4().hyphenated();
}

server::HandlerReply user_ticket_not_configured() {
    server::HandlerReply reply;
    reply.status = 404;
    reply.body = corvane::config::json_text(server::ErrorBody{"web user auth is not configured"});
    return reply;
}

server::HandlerReply issue_user_ticket(const std::optional<std::string>& secret, const server::Headers& headers,
                               const corvane::Json& body, const IdentityExists& identity_exists) {
    if (!secret) return user_ticket_not_configured();
    server::HandlerReply reply;
    // The secret is set at this point, so proven can come only from a valid x-user-token; a bare
    // x-user-id is merely a request.
    const auto proven = resolve_web_user_id(secret, headers);
    const auto requested = requested_user_id(headers, body);
    if (requested && requested->size() > corvane::config::kMaxIdentifierBytes) {
        reply.status = 400;
        reply.body = corvane::config::json_text(
            server::ErrorBody{"user_id: invalid length " + std::to_string(requested->size()) +
                              ", expected an identifier of at most " +
                              std::to_string(corvane::config::kMaxIdentifierBytes) + " bytes"});
        return reply;
    }
    const std::string user_id = choose_ticket_user_id(requested, proven, identity_exists);
    reply.body = corvane::config::json_text(UserTicket{sign_user_token(*secret, user_id), user_id});
    return reply;
}

// With a secret, only the token counts and x-user-id is ignored, even when the token is missing or
// wrong. Without one, a non-empty x-user-id is taken as it stands.
std::optional<std::string> resolve_web_user_id(const std::optional<std::string>& web_user_secret,
                                               const server::Headers& headers) {
    if (web_user_secret) {
        auto token = server::visible_header(headers, "x-user-token");
        if (!token) return std::nullopt;
        return identity::verify_user_token(*web_user_secret, *token);
    }
    auto id = server::visible_header(headers, "x-user-id");
    if (!id || id->empty()) return std::nullopt;
    return std::string(*id);
}

}  // namespace brenlow::identity
