// GET /v1/sessions and GET /v1/sessions/:session_id. The store reads block,
// so each answer is built on the blocking pool.
#include "brenlow/sessions/sessions.hpp"

#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/config/boxed.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/event_db/event_db.hpp"

namespace brenlow::sessions {

using listener::HttpResponse;
using listener::http::status;

namespace {

// The detail of a live or stored session; nothing when it is neither.
std::optional<SessionDetail> read_detail(const sessions::Services& state, const std::string& session_id) {
    std::optional<corvane::SessionHistoryRow> row;
    std::vector<corvane::EventRecord> events;
    // Without an event database only a live session can be found, and its detail then has no row
    // counters and no events.
    if (state.event_db) {
        row = state.event_db->get_session(session_id);
        // A failed read of the events leaves the list empty; the detail is still given.
        auto fetched = state.event_db->events_for_session(session_id, kDetailEventLimit);
        if (fetched.ok()) events = std::move(fetched.value());
    }
    // The live table is asked first because a live session can have a history row too; the row
    // then only supplements what the process and session show.
    if (auto live = state.session_table->get(session_id))
        return session_detail(*state.processes, *live, row ? &*row : nullptr, std::move(events), state);
    if (row) return history_detail(*row, std::move(events), state);
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<HttpResponse> list_sessions(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    auto query = server::read_query_map(ctx);
    if (!query) co_return query.error();
    ListRequest request;
    // An empty `template=` counts as no filter.
    if (auto it = query->find("template"); it != query->end() && !it->second.empty())
        request.template_name = it->second;
    const auto page = server::read_page_query(*query, kDefaultListLimit);
    request.limit = page.limit;
    request.offset = page.offset;
    request.principal = ctx.principal_or_anonymous();

    // The names are awaited here because the builder below is a plain function on the blocking
    // pool and cannot await.
    std::vector<std::string> names = co_await services->templates->names();
    auto state = services;
    // The job owns its request and names and shares ownership of the services, so it does not
    // reach into `ctx` from another thread. `request` and `names` are moved from after this.
    auto build = [state, request = std::move(request), names = std::move(names)] {
        return build_session_list(*state, request, names);
    };
    SessionList list = co_await server::run_blocking(std::move(build));
    co_return server::json_response(status::ok, list);
}

boost::asio::awaitable<HttpResponse> get_session(std::shared_ptr<const sessions::Services> services, server::RequestContext& ctx) {
    auto state = services;
    std::string session_id = ctx.params["session_id"];
    auto read = [state, session_id] { return read_detail(*state, session_id); };
    std::optional<SessionDetail> detail = co_await server::run_blocking(std::move(read));
    if (!detail) co_return server::error_body(status::not_found, "session not found");
    // The session's template is known only once the detail is read, so permission is checked after
    // the read and before anything of it is sent.
    if (!server::permits_template(ctx.principal_or_anonymous(), detail->template_))
        co_return server::error_body(status::forbidden, "access denied for this template");
    co_return server::json_response(status::ok, *detail);
}

}  // namespace brenlow::sessions
