#include "brenlow/admin/feedback.hpp"

#include "brenlow/server/admin_api.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/api/response_bodies.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "brenlow/identity/web_user.hpp"

namespace brenlow::admin {
namespace {

using boost::asio::awaitable;
using corvane::Json;
namespace log = corvane::log;


// Who and what a vote is about.
struct VoteFacts {
    std::string vote;
    std::string scope;
    std::optional<std::string> browser_id;
    std::optional<std::string> template_name;
    std::optional<std::string> user_id;
    std::string pid_text;  // empty without a live session
};

// The meta text of the filed message: keys in ascending order.
std::string meta_text(const corvane::api::FeedbackRequest& request, const VoteFacts& facts) {
    Json meta = Json::object();
    meta["answer_text"] = corvane::json_or_null(request.answer_text);
    meta["browser_id"] = corvane::json_or_null(facts.browser_id);
    meta["client_timestamp"] = corvane::json_or_null(request.timestamp);
    meta["message_id"] = corvane::json_or_null(request.message_id);
    meta["template"] = corvane::json_or_null(facts.template_name);
    meta["user_id"] = corvane::json_or_null(facts.user_id);
    meta["user_text"] = corvane::json_or_null(request.user_text);
    meta["widget_session_id"] = corvane::json_or_null(request.widget_session_id);
    return corvane::to_json_text(meta);
}

// The vote's user: the live session's user when that is the caller's own web
// user (the rule for resuming a session), else the caller's web user, so
// that nobody's vote changes another user's memory.
awaitable<VoteFacts> resolve_facts(const admin::Services& services, const server::RequestContext& ctx, const corvane::api::FeedbackRequest& request) {
    VoteFacts facts;
    facts.vote = normalise_vote(request.value);
    facts.browser_id = identity::resolve_web_user_id(services.web_user_secret, ctx.request.base());
    std::optional<corvane::Session> record;
    if (request.session) record = services.sessions->get(*request.session);
    if (record) {
        facts.template_name = record->template_name;
        facts.pid_text = record->pid.short_str();
        if (record->user_id) {
            auto caller = co_await identity::resolve_user_async(services.user_registry, corvane::Origin::Web,
                                                                     facts.browser_id);
            facts.user_id = caller == record->user_id ? record->user_id : caller;
        } else {
            facts.user_id = facts.browser_id;
        }
    } else {
        facts.template_name = request.template_;
        facts.user_id = facts.browser_id;
    }
    facts.scope = feedback_scope(request);
    co_return facts;
}

// Offers the vote to every registered hook, one after the other, on a copy
// of the hook list; the number of items they changed.
awaitable<std::uint64_t> offer_to_hooks(corvane::HookRegistry& hooks, const std::string& user_id, const std::string& vote) {
    std::uint64_t changed = 0;
    for (const auto& entry : co_await hooks.snapshot()) {
        if (!entry.hook) continue;
        changed += co_await entry.hook->feedback(user_id, vote);
    }
    co_return changed;
}

}  // namespace

std::string normalise_vote(const std::optional<std::string>& value) {
    if (value && (*value == "like" || *value == "dislike")) return *value;
    return "cleared";
}

std::string feedback_scope(const corvane::api::FeedbackRequest& request) {
    if (request.session && !request.session->empty()) return "session:" + *request.session;
    if (request.widget_session_id && !request.widget_session_id->empty())
        return "feedback:" + *request.widget_session_id;
    return "feedback:anonymous";
}

awaitable<listener::HttpResponse> post_feedback(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto body = server::read_body<corvane::api::FeedbackRequest>(ctx);
    if (!body) co_return body.error();
    const corvane::api::FeedbackRequest request = std::move(*body);
    const VoteFacts facts = co_await resolve_facts(*services, ctx, request);
    const std::string meta = meta_text(request, facts);

    std::vector<log::Field> fields = {{"scope", facts.scope}, {"value", facts.vote}};
    if (facts.template_name) fields.emplace_back("template", *facts.template_name);
    if (facts.user_id) fields.emplace_back("user_id", *facts.user_id);
    log::info(kFeedbackLogTarget, "feedback vote", std::move(fields));

    if (auto store = services->message_store) {
        auto append = [store, &facts, &meta] {
            return store->append_kind(facts.scope, "feedback", "feedback", facts.vote, meta);
        };
        auto filed = co_await server::run_blocking(std::move(append));
        if (!filed)
            log::warn(kFeedbackLogTarget, "failed to persist feedback", {{"scope", facts.scope}, {"error", filed.error()}});
    }
    if (auto db = services->event_db) {
        auto insert = [db, &facts, &request] {
            return db->insert_feedback(request.session, facts.user_id, facts.pid_text, facts.template_name, facts.vote,
                                       request.message_id, request.user_text, request.answer_text);
        };
        auto recorded = co_await server::run_blocking(std::move(insert));
        if (!recorded) log::warn(kFeedbackLogTarget, "failed to record feedback event", {{"error", recorded.error()}});
    }
    if (facts.user_id && !facts.user_id->empty()) {
        const std::uint64_t changed = co_await offer_to_hooks(*services->hooks, *facts.user_id, facts.vote);
        if (changed > 0)
            log::info(kFeedbackLogTarget, "memory: adjusted fact importance from feedback",
                      {{"user_id", *facts.user_id}, {"value", facts.vote}, {"changed", changed}});
    }
    co_return server::ok_body();
}

awaitable<listener::HttpResponse> feedback_stats(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    const server::Principal principal = ctx.principal_or_anonymous();
    corvane::api::FeedbackStats out;
    if (auto db = services->event_db) {
        auto templates = principal.templates;
        auto query = [db, templates] { return db->feedback_stats(templates); };
        auto stats = co_await server::run_blocking(std::move(query));
        if (!stats) {
            log::error(kFeedbackLogTarget, "failed to read feedback stats", {{"error", stats.error()}});
            listener::HttpResponse failed;
            failed.status = listener::http::status::internal_server_error;
            co_return failed;
        }
        out.likes = stats->likes;
        out.dislikes = stats->dislikes;
        out.cleared = stats->cleared;
        for (const auto& row : stats->by_template)
            out.by_template.push_back({row.key, row.likes, row.dislikes, row.cleared});
        for (const auto& row : stats->by_user) out.by_user.push_back({row.key, row.likes, row.dislikes, row.cleared});
        for (const auto& row : stats->by_session)
            out.by_session.push_back({row.key, row.likes, row.dislikes, row.cleared});
    }
    co_return server::json_response(listener::http::status::ok, out);
}

}  // namespace brenlow::admin
