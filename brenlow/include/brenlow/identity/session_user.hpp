#pragma once
// Whose a session is. A session belongs to its user: only that user goes on
// with it, and a session made without a user only a caller without one. The
// chat continues a session and a vote is filed into one by this rule;
// `caller` is the web user the request proves (resolve_web_user_id) as the
// user registry names it (resolve_user_async, origin web).
#include <optional>
#include <string>

namespace brenlow::identity {

inline bool continues_session(const std::optional<std::string>& session_user, const std::optional<std::string>& caller) {
    return session_user == caller;
}

}  // namespace brenlow::identity
