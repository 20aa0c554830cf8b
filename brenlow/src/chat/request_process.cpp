// Which process a chat request speaks to: its session's, created when it
// is new, or for a request without one the agent its model names.
#include "brenlow/chat/chat.hpp"
#include "brenlow/chat/geoip.hpp"
#include "brenlow/identity/session_user.hpp"
#include "brenlow/server/admin_api.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/log/log.hpp"
#include "brenlow/chat/session_quota.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;
using corvane::Err;
using corvane::Pid;
namespace log = corvane::log;

asio::awaitable<corvane::Result<Pid, NoProcess>> process_for_request(const chat::Services& state, const ChatCaller& caller,
                                                          const corvane::api::ChatCompletionRequest& request,
                                                          const std::optional<std::string>& ip) {
    const std::optional<std::string>& user_id = caller.user_id;
    std::optional<std::string> session = request.session;
    if (!session) {
        log::info(kLogTarget, "chat request WITHOUT session (legacy)", {{"model", request.model}});
        std::optional<Pid> found = find_agent_pid(*state.processes, *state.sessions, request.model, caller);
        if (found) co_return *found;
        // Spawned and kept for everyone who may reach it: for
        // administrators, and for operators of that template; any other
        // caller's conversation stays its own.
        const bool shared =
            caller.admin || (caller.principal && server::permits_template(*caller.principal, request.model));
        if (shared) {
            found = co_await spawn_agent_from_template(state, request.model);
            if (!found) co_return Err{"model '" + request.model + "' not found"};
            co_return *found;
        }
        if (!co_await state.templates->get(request.model)) co_return Err{"model '" + request.model + "' not found"};
        if (!user_id)
            co_return Err{"model '" + request.model + "' needs a session: send `session`, or the user's x-user-token"};
        session = own_session_id(state.web_user_secret, *user_id, request.model);
    }
    const std::string& session_id = *session;
    if (log::enabled(log::Level::Info, kLogTarget))
        log::info(kLogTarget, "chat request with session", {{"session_id", session_id}, {"model", request.model}});
    const auto continues = state.sessions->read(
        session_id, [&](const corvane::Session& s) { return identity::continues_session(s.user_id, user_id); });
    const bool existing = continues.has_value();
    if (existing && !*continues) {
        auto denied = corvane::KernelError::access_denied("session " + session_id + " belongs to another user");
        co_return Err{"session error: " + denied.to_string()};
    }
    std::optional<corvane::TemplateVars> vars;
    server::LiveCount::Lease hold;  // kept by the new session's record
    if (!existing) {
        if (!caller.admin) {
            auto admitted = admit_session(*state.session_quota, state.chat, caller.client, state.live_wait_secs);
            if (!admitted) {
                log::info(kLogTarget, "new session refused: the client's session limit",
                          {{"client", caller.client}, {"error", admitted.error().message}});
                co_return Err{std::move(admitted.error())};
            }
            hold = std::move(*admitted);
        }
        const auto templates = admin_templates(caller.principal);
        vars = co_await resolve_geoip(ip, user_id, templates);  // the session's variables
    }
    auto created = co_await state.conversations->create_session(session_id, request.model, user_id, std::move(vars),
                                                                std::nullopt, false, std::move(hold));
    if (!created) co_return Err{"session error: " + created.error().to_string()};
    const Pid pid = created->first;
    if (log::enabled(log::Level::Debug))
        log::debug(kLogTarget, "session agent", {{"session_id", session_id}, {"p", pid.short_str()}});
    state.sessions->touch(session_id);
    co_return pid;
}

}  // namespace brenlow::chat
