/*
 * Takes votes on chat answers and reports their totals. post_feedback checks the text sizes, then
 * whose session it is, then the vote limits, and only then resolves the facts that the log, the
 * message store, the event database and the hooks are given. An error returned by either store is
 * logged and does not change the reply, so an accepted vote is answered with the ok body even when
 * it could not be kept. feedback_stats reads the counts back for the templates the caller may see.
 */
#include "brenlow/admin/feedback.hpp"

#include "brenlow/admin/bodies.hpp"
#include "brenlow/admin/feedback_limits.hpp"
#include "brenlow/identity/auth.hpp"
#include "brenlow/identity/session_user.hpp"
#include "brenlow/identity/user_registry.hpp"
#include "brenlow/identity/web_user.hpp"
#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/blocking.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/request_helpers.hpp"
#include "corvane/event_db/event_db.hpp"
#include "corvane/kernel/hook_registry.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/log/log.hpp"
#include "corvane/values/services.hpp"

namespace brenlow::admin {

// The requests must share one such object through their services, or the counts of the minute
// would start afresh each time. over_vote_limits dereferences the pointer without a null test, so
// it has to be set before votes are served.
std::shared_ptr<VoteLimits> new_vote_limits() { return std::make_shared<VoteLimits>(); }
namespace {

using boost::asio::awaitable;
using corvane::Json;
namespace log = corvane::log;


// Who and what a vote is about.
struct VoteFacts {
    // One of like, dislike or cleared, as normalise_vote gives it.
    std::string vote;
    // The key under which the message store files the vote, such as session:s1.
    std::string scope;
    std::optional<std::string> browser_id;
    // Taken from the live session when there is one, else as the request states it.
    std::optional<std::string> template_name;
    // The user whose memory the hooks may adjust; when absent or empty, no hook is offered the
    // vote.
    std::optional<std::string> user_id;
    std::string pid_text;  // empty without a live session
};

// The meta text of the filed message: keys in ascending order.
std::string meta_text(const corvane::api::FeedbackRequest& request, const VoteFacts& facts) {
    Json meta = Json::object();
    // Absent values go through json_or_null instead of being left out, so the text holds the same
    // eight keys for each vote.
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

// Who votes and on what: the live session named, else the ended one the
// event database remembers, and whether the caller may vote on it.
struct Voter {
    // Worked out once from the request headers and kept here for resolve_facts.
    std::optional<std::string> browser_id;
    std::optional<corvane::Session> record;  // the live session
    bool admin = false;
    bool refused = false;  // the session is another user's
};

// A vote on a session comes from its own user (the rule by which a chat goes
// on with a session) or from an administrator. A session no longer live is
// judged by the user the event database recorded for it; one it never saw
// has nobody to ask.
awaitable<Voter> find_voter(const admin::Services& services, const server::RequestContext& ctx,
                            const corvane::api::FeedbackRequest& request) {
    Voter voter;
    const server::Headers& headers = ctx.request.base();
    voter.browser_id = identity::resolve_web_user_id(services.web_user_secret, headers);
    voter.admin = identity::caller_is_admin(services, ctx.client, headers);
    // A vote that names no session has no owner to compare with, so it is not refused here.
    if (!request.session || request.session->empty()) co_return voter;
    voter.record = services.sessions->get(*request.session);
    // Administrators skip the owner check, but only after the live session is loaded, because
    // resolve_facts still takes the template and pid from it.
    if (voter.admin) co_return voter;
    // The two levels differ. An empty outer value means that no session was found, and the vote is
    // not refused. An empty inner value means a session that was found but has no user, and
    // continues_session decides on that.
    std::optional<std::optional<std::string>> owner;
    if (voter.record) {
        owner = voter.record->user_id;
    } else if (auto db = services.event_db) {
        // The session id is copied into the lookup, which therefore does not depend on the
        // request.
        auto lookup = [db, id = *request.session] { return db->get_session(id); };
        if (auto row = co_await server::run_blocking(std::move(lookup))) owner = row->user_id;
    }
    if (!owner) co_return voter;
    // The browser's id is resolved to a user first, because the owner recorded on a session is
    // compared with a user, not with a raw browser id.
    auto caller = co_await identity::resolve_user_async(services.user_registry, corvane::Origin::Web, voter.browser_id);
    voter.refused = !identity::continues_session(*owner, caller);
    co_return voter;
}

// The vote's user: the live session's user when that is the caller's own web
// user, else the caller's web user, so that nobody's vote changes another
// user's memory.
awaitable<VoteFacts> resolve_facts(const admin::Services& services, const Voter& voter,
                                   const corvane::api::FeedbackRequest& request) {
    VoteFacts facts;
    facts.vote = normalise_vote(request.value);
    facts.browser_id = voter.browser_id;
    const std::optional<corvane::Session>& record = voter.record;
    if (record) {
        facts.template_name = record->template_name;
        facts.pid_text = record->pid.short_str();
        if (record->user_id) {
            auto caller = co_await identity::resolve_user_async(services.user_registry, corvane::Origin::Web,
                                                                     facts.browser_id);
            // Either arm yields the caller's own user. An administrator who resolves to u2 and
            // votes on the session of u1 has the vote counted for u2, so the memory of u1 stays as
            // it was.
            facts.user_id = caller == record->user_id ? record->user_id : caller;
        } else {
            // A live session without a user leaves only the browser's id to go by, and it is used
            // as it is, without asking the registry.
            facts.user_id = facts.browser_id;
        }
    } else {
        facts.template_name = request.template_;
        facts.user_id = facts.browser_id;
    }
    facts.scope = feedback_scope(request);
    co_return facts;
}

// The first of the vote's texts longer than its bound: 413 naming it.
std::optional<listener::HttpResponse> oversize_text(const corvane::api::FeedbackRequest& request,
                                                    std::uint64_t max_text_bytes) {
    // Pointers spare a copy of texts that may be long. The order decides which text the reply
    // names when both are too long: user_text comes first.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"user_text", &request.user_text},
        {"answer_text", &request.answer_text},
    };
    for (const auto& [key, text] : texts) {
        // Sizes are bytes, not characters, and a text of exactly the bound passes: with a bound of
        // 4000, 4000 bytes are accepted and 4001 refused.
        if (!*text || (*text)->size() <= max_text_bytes) continue;
        return server::error_body(listener::http::status::payload_too_large,
                                  std::string(key) + " is " + std::to_string((*text)->size()) +
                                      " bytes, more than the " + std::to_string(max_text_bytes) + " a vote's text may have");
    }
    // An absent timestamp counts as 0 bytes and passes. Its bound is the fixed one for
    // identifiers, not the configured one for texts.
    const std::size_t stamp = request.timestamp ? request.timestamp->size() : 0;
    if (stamp > corvane::config::kMaxIdentifierBytes)
        return server::error_body(listener::http::status::payload_too_large,
                                  "timestamp is " + std::to_string(stamp) + " bytes, more than the " +
                                      std::to_string(corvane::config::kMaxIdentifierBytes) + " it may have");
    return std::nullopt;
}

// The wait goes out in the Retry-After header, which takes whole seconds.
listener::HttpResponse too_many_votes(const std::string& message, std::uint64_t wait_secs) {
    listener::HttpResponse refused = server::error_body(listener::http::status::too_many_requests, message);
    refused.headers.set(listener::http::field::retry_after, std::to_string(wait_secs));
    return refused;
}

// 429 when the client, or the session voted on, has given its votes of the
// minute; nothing when the vote counts.
std::optional<listener::HttpResponse> over_vote_limits(const admin::Services& services,
                                                       const server::RequestContext& ctx,
                                                       const corvane::api::FeedbackRequest& request) {
    VoteLimits& limits = *services.vote_limits;
    // Clients whose address is not known share the one key "unknown", and so one allowance between
    // them.
    const std::string client = ctx.client.known ? ctx.client.address.to_string() : std::string("unknown");
    // The client's limit is asked first. A client that is over it returns here, so its further
    // votes do not reach the count of the session and cannot use up what others may give there.
    if (auto wait = limits.by_client.take(client, services.feedback.votes_per_client_per_minute))
        return too_many_votes("too many votes from this address; try again later", *wait);
    // A vote without a session is held to the client's limit alone; counting it under an empty key
    // would throw unrelated votes together.
    if (request.session && !request.session->empty())
        if (auto wait = limits.by_session.take(*request.session, services.feedback.votes_per_session_per_minute))
            return too_many_votes("too many votes on this session; try again later", *wait);
    return std::nullopt;
}

// Offers the vote to every registered hook, one after the other, on a copy
// of the hook list; the number of items they changed.
awaitable<std::uint64_t> offer_to_hooks(corvane::HookRegistry& hooks, const std::string& user_id, const std::string& vote) {
    std::uint64_t changed = 0;
    for (const auto& entry : co_await hooks.snapshot()) {
        // An entry may carry no hook, and calling through it would dereference null.
        if (!entry.hook) continue;
        changed += co_await entry.hook->feedback(user_id, vote);
    }
    co_return changed;
}

}  // namespace

// The match is exact and minds the case: "like" stays as it is, while "Like", an unknown word and
// an absent value all become "cleared". What is stored is therefore one of three words.
std::string normalise_vote(const std::optional<std::string>& value) {
    if (value && (*value == "like" || *value == "dislike")) return *value;
    return "cleared";
}

// The session goes before the widget session: s1 with w1 gives session:s1, and w1 alone gives
// feedback:w1. An empty string counts as absent, and votes with neither id share
// feedback:anonymous.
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
    // Sizes are checked before anything is looked up, so an oversized vote costs no session or
    // database lookup.
    if (auto refused = oversize_text(request, services->feedback.max_text_bytes)) co_return std::move(*refused);
    const Voter voter = co_await find_voter(*services, ctx, request);
    if (voter.refused) {
        // The session can be dereferenced here because find_voter sets refused only after it has
        // seen a session id that is not empty.
        log::warn(kFeedbackLogTarget, "feedback refused: not the session's user", {{"session_id", *request.session}});
        co_return server::error_body(listener::http::status::forbidden, "session belongs to another user");
    }
    // Administrators are not held to the limits. The check follows the owner check so that votes
    // refused as another user's do not use up the session's allowance.
    if (!voter.admin)
        if (auto refused = over_vote_limits(*services, ctx, request)) co_return std::move(*refused);
    const VoteFacts facts = co_await resolve_facts(*services, voter, request);
    const std::string meta = meta_text(request, facts);

    std::vector<log::Field> fields = {{"scope", facts.scope}, {"value", facts.vote}};
    if (facts.template_name) fields.emplace_back("template", *facts.template_name);
    if (facts.user_id) fields.emplace_back("user_id", *facts.user_id);
    log::info(kFeedbackLogTarget, "feedback vote", std::move(fields));

    if (auto store = services->message_store) {
        // The store pointer is copied, while facts and meta are taken by reference. That holds
        // only as long as the coroutine awaits the call before its frame ends, so the call must
        // not be detached.
        auto append = [store, &facts, &meta] {
            return store->append_kind(facts.scope, "feedback", "feedback", facts.vote, meta);
        };
        auto filed = co_await server::run_blocking(std::move(append));
        if (!filed)
            log::warn(kFeedbackLogTarget, "failed to persist feedback", {{"scope", facts.scope}, {"error", filed.error()}});
    }
    // Recorded separately from the message store: either may be absent or fail, and the other
    // still gets the vote.
    if (auto db = services->event_db) {
        auto insert = [db, &facts, &request] {
            return db->insert_feedback(request.session, facts.user_id, facts.pid_text, facts.template_name, facts.vote,
                                       request.message_id, request.user_text, request.answer_text);
        };
        auto recorded = co_await server::run_blocking(std::move(insert));
        if (!recorded) log::warn(kFeedbackLogTarget, "failed to record feedback event", {{"error", recorded.error()}});
    }
    // The hooks work on one user's memory, so a vote without a user ends with the records above.
    if (facts.user_id && !facts.user_id->empty()) {
        const std::uint64_t changed = co_await offer_to_hooks(*services->hooks, *facts.user_id, facts.vote);
        // Votes that changed nothing are not logged a second time; the vote itself is in the log
        // already.
        if (changed > 0)
            log::info(kFeedbackLogTarget, "memory: adjusted fact importance from feedback",
                      {{"user_id", *facts.user_id}, {"value", facts.vote}, {"changed", changed}});
    }
    co_return server::ok_body();
}

awaitable<listener::HttpResponse> feedback_stats(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    const server::Principal principal = ctx.principal_or_anonymous();
    // Without an event database this goes out with its initial values, and the reply is still a
    // 200.
    FeedbackStats out;
    if (auto db = services->event_db) {
        // An absent list is passed on as absent, which is how an unrestricted caller differs from
        // one with an empty list.
        auto templates = principal.templates;
        auto query = [db, templates] { return db->feedback_stats(templates); };
        auto stats = co_await server::run_blocking(std::move(query));
        if (!stats) {
            log::error(kFeedbackLogTarget, "failed to read feedback stats", {{"error", stats.error()}});
            // The reply carries the bare status; the cause is written to the log only.
            listener::HttpResponse failed;
            failed.status = listener::http::status::internal_server_error;
            co_return failed;
        }
        out.likes = stats->likes;
        out.dislikes = stats->dislikes;
        out.cleared = stats->cleared;
        // The lists hold a row per voted session: their keys are moved, not copied.
        auto take = [](std::vector<corvane::FeedbackCounts>& rows, auto& into) {
            into.reserve(rows.size());
            for (auto& row : rows) into.push_back({std::move(row.key), row.likes, row.dislikes, row.cleared});
        };
        take(stats->by_template, out.by_template);
        take(stats->by_user, out.by_user);
        take(stats->by_session, out.by_session);
    }
    co_return server::json_response(listener::http::status::ok, out);
}

}  // namespace brenlow::admin
