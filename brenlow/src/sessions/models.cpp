#include "brenlow/sessions/models.hpp"

#include <chrono>
#include <set>

#include "brenlow/identity/auth.hpp"
#include "brenlow/sessions/bodies.hpp"
#include "corvane/kernel/process_table.hpp"
#include "corvane/kernel/session.hpp"
#include "corvane/kernel/template_shelf.hpp"
#include "corvane/platform/clock.hpp"

namespace brenlow::sessions {

using boost::asio::awaitable;
using listener::HttpResponse;
using server::RequestContext;
namespace http = server::http;

// Administrators get every live process by name and by id, then the
// templates. Everyone else gets only what a chat client addresses an agent
// by: the names of processes outside every session and process tree
// (spawned by name, or lazily from a template), then the templates; never a
// session's process ("name#session") nor an id.
awaitable<HttpResponse> list_models(std::shared_ptr<const Services> services, RequestContext& ctx) {
    const bool admin = identity::caller_is_admin(*services, ctx.client, ctx.request.base());
    const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                             corvane::platform::utc_now().time_since_epoch())
                             .count();
    ModelList list;
    std::set<std::string> seen;
    auto entry = [&](std::string id) {
        ModelInfo info;
        info.id = std::move(id);
        info.created = created;
        list.data.push_back(std::move(info));
    };
    for (const auto& pid : services->processes->keys()) {
        auto found = services->processes->with_shared(pid, [](const corvane::Process& p) {
            return std::pair(p.name, p.parent.has_value());
        });
        if (!found) continue;
        const auto& [name, has_parent] = *found;
        if (!admin && (has_parent || name.find('#') != std::string::npos || services->session_table->session_of_pid(pid))) continue;
        if (seen.insert(name).second) entry(name);
        if (admin) entry(pid.short_str());
    }
    std::vector<std::string> templates = co_await services->templates->names();
    for (auto& name : templates)
        if (seen.insert(name).second) entry(name);
    co_return server::json_response(http::status::ok, list);
}

}  // namespace brenlow::sessions
