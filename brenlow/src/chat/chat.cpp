#include "brenlow/chat/chat.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "brenlow/identity/auth.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/router.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "corvane/duckdb/store_health.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/log/log.hpp"
#include "corvane/util/text.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/chat/continuation.hpp"
#include "brenlow/chat/session_quota.hpp"

namespace brenlow::chat {

namespace asio = boost::asio;
using corvane::Pid;
using listener::HttpResponse;
namespace log = corvane::log;

namespace {

constexpr std::chrono::milliseconds kShortestKeepAlive{10};

// An answer made without a turn: the items, then `done`.
asio::awaitable<HttpResponse> answer_alone(std::vector<ChatStreamEvent> items, const ChatSettings& settings) {
    auto body = ChatEventStream::make(co_await asio::this_coro::executor, settings.keep_alive);
    for (const auto& item : items) body->try_send(item);
    body->try_send(chat_event::Done{});
    body->end();
    co_return sse_response(*body);
}

asio::awaitable<HttpResponse> answer_error(std::string text, const ChatSettings& settings) {
    std::vector<ChatStreamEvent> items{chat_event::Token{std::move(text), false}};
    co_return co_await answer_alone(std::move(items), settings);
}

std::string busy_text(std::chrono::milliseconds wait) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return "agent busy: the previous turn did not end within " + std::to_string(secs) + " s";
}

}  // namespace

ChatSettings chat_settings(const chat::Services& state) {
    ChatSettings settings;
    settings.keep_alive = std::max(std::chrono::milliseconds(state.chat.keep_alive_ms), kShortestKeepAlive);
    settings.turn_wait = std::chrono::seconds(state.chat.turn_wait_secs);
    return settings;
}

asio::awaitable<HttpResponse> chat_completions(std::shared_ptr<const chat::Services> state, listener::ClientAddress client,
                                               const server::Headers& headers,
                                               corvane::api::ChatCompletionRequest request) {
    const ChatSettings settings = chat_settings(*state);
    // A turn whose events and messages cannot be kept now is not started:
    // the client hears why at once, and may try again.
    if (auto blocked = corvane::duckdb::turn_records_blocked()) {
        log::warn(kLogTarget, "chat turn refused: stores cannot write", {{"error", *blocked}});
        HttpResponse refused =
            server::json_error(boost::beast::http::status::service_unavailable, *blocked, "server_error");
        refused.headers.set(boost::beast::http::field::retry_after, "5");
        co_return refused;
    }

    const std::optional<std::string> ip = client_ip(client);
    std::optional<std::string> web_id = identity::resolve_web_user_id(state->web_user_secret, headers);
    // The caller's own name for itself is bounded like the body's names.
    if (web_id && web_id->size() > corvane::config::kMaxIdentifierBytes)
        co_return server::rejection_response(
            {400, "x-user-id: invalid length " + std::to_string(web_id->size()) + ", expected an identifier of at most " +
                      std::to_string(corvane::config::kMaxIdentifierBytes) + " bytes"});
    ChatCaller caller;
    caller.user_id = co_await identity::resolve_user_async(state->user_registry, corvane::Origin::Web, std::move(web_id));
    if (caller.user_id && log::enabled(log::Level::Info, kLogTarget))
        log::info(kLogTarget, "user_id resolved from web headers", {{"s", *caller.user_id}});
    caller.principal = identity::resolve_principal(*state, headers);
    caller.admin = identity::caller_is_admin(*state, client, headers);
    caller.client = client_key(client);

    auto target = co_await process_for_request(*state, caller, request, ip);
    if (!target) {
        if (const auto& quota = target.error().quota) {
            HttpResponse refused = server::json_error(boost::beast::http::status::too_many_requests, quota->message,
                                                      "rate_limit_error");
            refused.headers.set(boost::beast::http::field::retry_after, std::to_string(quota->retry_after_secs));
            co_return refused;
        }
        co_return co_await answer_error(std::move(target.error().text), settings);
    }
    const Pid pid = *target;

    // The turn running now is superseded by this message: it is stopped and
    // its end awaited before this message goes in.
    auto turn = co_await state->runner->open_turn(
        pid, corvane::InFlight::awaited(settings.turn_wait, corvane::TurnReason::Superseded));
    if (!turn) {
        log::warn(kLogTarget, "gave up waiting for the previous turn", {{"pid", pid.short_str()}});
        co_return co_await answer_error(busy_text(settings.turn_wait), settings);
    }
    // Ended here unless its driver takes it (which ends it itself).
    corvane::ScopedTurn claimed(*state->runner, std::move(turn));

    bool skip_turn = false;
    std::optional<std::string> notice;
    // A caller the operator does not trust speaks as a user, whatever role it gives.
    const bool system_allowed = adds_system_messages(*state->processes, pid, caller);
    for (auto& message : request.messages) {
        const bool as_system = message.role == "system" && system_allowed;
        if (as_system) {
            corvane::Message system = corvane::Message::system(std::move(message.content));
            co_await state->conversations->send_message(pid, std::move(system));
        } else if (message.role == "user" || message.role == "system") {
            corvane::Message user = corvane::Message::user(std::move(message.content));
            auto sent = co_await state->conversations->send_message(pid, std::move(user));
            if (!sent) {
                log::warn(kLogTarget, "failed to inject user message",
                          {{"pid", pid.short_str()}, {"error", sent.error().to_string()}});
                continue;
            }
            skip_turn = !sent->reply && sent->suppressed;
            if (sent->notice) notice = sent->notice;
        }
    }
    if (skip_turn) {
        std::vector<ChatStreamEvent> items;
        if (notice && !corvane::util::is_blank(*notice)) items.emplace_back(chat_event::Token{*notice, true});
        co_return co_await answer_alone(std::move(items), settings);
    }

    auto tpl = co_await state->templates->get(request.model);
    auto ex = co_await asio::this_coro::executor;
    auto body = ChatEventStream::make(ex, settings.keep_alive);
    body->cancel_when_dropped(claimed.turn);
    HttpResponse response = sse_response(*body);
    auto sink = std::make_shared<SseTurnSink>(body, tpl ? tpl->budget_messages : std::nullopt, ToolDisplaySettings{},
                                              state->continuations, state->processes->hold(pid));
    sink->show_whole_failures(caller.admin);
    asio::co_spawn(ex, run_chat_turn(state->runner, state->tools, std::move(claimed.turn), std::move(body), std::move(sink)),
                   asio::detached);
    co_return response;
}

asio::awaitable<HttpResponse> chat_completions_route(std::shared_ptr<const chat::Services> services, server::RequestContext& ctx) {
    auto body = server::read_body<corvane::api::ChatCompletionRequest>(ctx);
    if (!body) co_return body.error();
    co_return co_await chat_completions(services, ctx.client, ctx.request.base(), std::move(*body));
}

}  // namespace brenlow::chat
