#include "brenlow/inbound/inbound.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/identity/env_bearer.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/server/request_body.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/conversations.hpp"
#include "corvane/kernel/turn_runner.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::inbound {
namespace {

// The answer of a turn the request ran.
struct TurnAnswer {
    std::string answer;
    std::uint32_t completion_tokens = 0;
    double cost_usd = 0;
    std::optional<corvane::Json> data;
    std::uint32_t prompt_tokens = 0;
    std::string session_id;
    std::string status;
};

// The answer when a hook let no turn run: its notice, if any.
struct SuppressedAnswer {
    std::string answer;
    std::string session_id;
    std::string status = "suppressed";
};

}  // namespace
}  // namespace brenlow::inbound

namespace corvane::config {

template <>
struct Describe<brenlow::inbound::TurnAnswer> {
    using T = brenlow::inbound::TurnAnswer;
    static constexpr std::string_view name = "TurnAnswer";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(answer), CORVANE_FIELD(completion_tokens), CORVANE_FIELD(cost_usd), CORVANE_FIELD(data),
        CORVANE_FIELD(prompt_tokens), CORVANE_FIELD(session_id), CORVANE_FIELD(status),
    };
};

template <>
struct Describe<brenlow::inbound::SuppressedAnswer> {
    using T = brenlow::inbound::SuppressedAnswer;
    static constexpr std::string_view name = "SuppressedAnswer";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(answer), CORVANE_FIELD(session_id), CORVANE_FIELD(status)};
};

}  // namespace corvane::config

namespace brenlow::inbound {

using boost::asio::awaitable;
using listener::HttpResponse;
using listener::http::status;

namespace {

constexpr std::string_view kKeyPrefix = "inbound:";

HttpResponse turn_body(const corvane::TurnOutcome& turn, const std::string& key) {
    return server::json_response(status::ok, TurnAnswer{turn.text, turn.completion_tokens,
                                                      static_cast<double>(turn.cost_micros) / 1000000.0,
                                                      turn.output.as_optional(), turn.prompt_tokens, key,
                                                      std::string(corvane::status_text(turn.ended.status()))});
}

HttpResponse suppressed_body(const std::optional<std::string>& notice, const std::string& key) {
    return server::json_response(status::ok, SuppressedAnswer{notice.value_or(""), key});
}

}  // namespace

std::string session_key(const std::string& template_name, const std::optional<std::string>& session_id) {
    if (session_id && !corvane::util::is_blank(*session_id)) {
        if (session_id->starts_with(kKeyPrefix)) return *session_id;
        return std::string(kKeyPrefix) + template_name + ":" + *session_id;
    }
    return std::string(kKeyPrefix) + template_name + ":" + corvane::Uuid::new_v4().hyphenated();
}

awaitable<HttpResponse> post_inbound(std::shared_ptr<const inbound::Services> services, server::RequestContext& ctx) {
    const auto& state = *services;
    // The caller's token first: the body of a request that may not start a
    // turn is never read.
    if (!identity::env_bearer_admits(ctx, state.inbound.token_env))
        co_return identity::unauthorized_body();
    auto body = server::read_body<corvane::api::InboundRequest>(ctx);
    if (!body) co_return body.error();
    const std::string message(corvane::util::trim_unicode(body->message));
    if (message.empty()) co_return server::error_body(status::bad_request, "message is required");

    const std::string template_name = ctx.params["template"];
    const std::string key = session_key(template_name, body->session_id);
    auto user = co_await identity::resolve_user_async(state.user_registry, corvane::Origin::Webhook, body->user_id);
    auto created = co_await state.conversations->create_session(key, template_name, std::move(user), std::nullopt);
    if (!created) co_return server::error_body(status::internal_server_error, created.error().to_string());
    const corvane::Pid pid = created.value().first;

    // Turns of one session run one after the other: this one waits for the
    // one running to end.
    const auto wait = std::chrono::seconds(state.chat.turn_wait_secs);
    auto claimed = co_await state.runner->open_turn(pid, corvane::InFlight::awaited(wait));
    if (!claimed) co_return server::error_body(status::service_unavailable, "process busy");
    // Ended however this request ends (its driver ends it first when it
    // runs); a request dropped before its turn ends stops the turn, which
    // rolls back.
    const corvane::ScopedTurn held(*state.runner, claimed, corvane::TurnReason::ClientGone);
    // A client that leaves before its answer stops the turn the same way.
    if (ctx.connection.client)
        ctx.connection.client->on_gone(
            [weak = std::weak_ptr<corvane::Turn>(claimed)] {
                if (auto turn = weak.lock()) turn->stop(corvane::TurnReason::ClientGone);
            });

    auto sent = co_await state.conversations->send_message(pid, corvane::Message::user(message));
    if (!sent) co_return server::error_body(status::internal_server_error, sent.error().to_string());
    if (sent.value().suppressed && !sent.value().reply) co_return suppressed_body(sent.value().notice, key);

    const corvane::TurnOutcome turn = co_await state.runner->run_and_collect(claimed, std::nullopt);
    co_return turn_body(turn, key);
}

}  // namespace brenlow::inbound
