/*
 * Lets administrators list the known users, link two of them into one and split one off again. The
 * handlers check the caller, then that a registry is configured, and run the registry call through
 * run_blocking. A link that moved identities goes on to merge the data kept for the two users.
 * Small structs shape the replies, and refuse_operator also guards the memory handler.
 */
#include "brenlow/admin/users.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "brenlow/server/admin_api.hpp"
#include "brenlow/server/request_body.hpp"
#include "brenlow/server/blocking.hpp"
#include "corvane/api/request_bodies.hpp"
#include "corvane/kernel/service_slots.hpp"
#include "corvane/kernel/user_merge.hpp"
#include "corvane/kernel/user_registry.hpp"

namespace brenlow::admin {
namespace {

struct UserList {
    std::vector<corvane::UserIdentity> users;
};

// The identities moved by a link, or split off by an unlink.
struct Merged {
    std::uint64_t merged = 0;
};
struct Unlinked {
    std::uint64_t unlinked = 0;
};

}  // namespace
}  // namespace brenlow::admin

namespace corvane::config {

// A specialisation must be declared before the first use that would instantiate the template, so
// this one and the two below stand above the handlers, which is why the namespace is closed and
// opened again.
template <>
struct Describe<brenlow::admin::UserList> {
    using T = brenlow::admin::UserList;
    static constexpr std::string_view name = "UserList";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(users)};
};

template <>
struct Describe<brenlow::admin::Merged> {
    using T = brenlow::admin::Merged;
    static constexpr std::string_view name = "Merged";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(merged)};
};

template <>
struct Describe<brenlow::admin::Unlinked> {
    using T = brenlow::admin::Unlinked;
    static constexpr std::string_view name = "Unlinked";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(unlinked)};
};

}  // namespace corvane::config

namespace brenlow::admin {

using boost::asio::awaitable;
using listener::HttpResponse;
using listener::http::status;

namespace {

// Shared by the three handlers, so that an absent registry gives the same 404 in each.
HttpResponse no_registry() { return server::error_body(status::not_found, "user registry not configured"); }

// Carries the resolved ids along with the count, because link_users needs them for the data merge
// after the registry call has ended.
struct Linked {
    std::uint64_t count = 0;
    std::string survivor;
    std::string merged;
};

// Resolves both names to canonical ids before anything is merged, so an id that cannot be resolved
// ends the link with its error and leaves both users as they were.
corvane::Result<Linked> link(corvane::UserRegistry& registry, const corvane::api::LinkRequest& request) {
    auto survivor = registry.canonical_id(request.survivor);
    if (!survivor) return corvane::Err{survivor.error()};
    auto merged = registry.canonical_id(request.merged);
    if (!merged) return corvane::Err{merged.error()};
    auto count = registry.merge_users(*survivor, *merged);
    if (!count) return corvane::Err{count.error()};
    return Linked{*count, std::move(*survivor), std::move(*merged)};
}

}  // namespace

// Gives nothing when the caller may go on, which is when the principal has no template list. A
// list, even an empty one, marks a restricted caller and gives 403. The caller of this function
// must return the response itself.
std::optional<HttpResponse> refuse_operator(const server::RequestContext& ctx) {
    if (!ctx.principal_or_anonymous().templates) return std::nullopt;
    return server::error_body(status::forbidden, "access denied: administrators only");
}

awaitable<HttpResponse> list_users(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    if (auto refused = refuse_operator(ctx)) co_return *refused;
    auto registry = services->user_registry;
    if (!registry) co_return no_registry();
    auto list = [registry] { return registry->list_identities(); };
    auto listed = co_await server::run_blocking(std::move(list));
    // A failed listing is answered as a server error, whereas failed links and unlinks are
    // answered as bad requests.
    if (!listed) co_return server::error_body(status::internal_server_error, listed.error());
    co_return server::json_response(status::ok, UserList{std::move(*listed)});
}

awaitable<HttpResponse> link_users(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    auto body = server::read_body<corvane::api::LinkRequest>(ctx);
    if (!body) co_return body.error();
    if (auto refused = refuse_operator(ctx)) co_return *refused;
    auto registry = services->user_registry;
    if (!registry) co_return no_registry();
    const corvane::api::LinkRequest request = std::move(*body);
    // Holds copies of the registry pointer and the request, so the call owns what it works on.
    auto merge = [registry, request] { return link(*registry, request); };
    auto linked = co_await server::run_blocking(std::move(merge));
    if (!linked) co_return server::error_body(status::bad_request, linked.error());
    // The registry is changed first and the data follows. A count of 0 means that no identity
    // moved, so there is no data to bring together. The ids are the canonical ones from link,
    // which may differ from those in the request.
    if (linked->count > 0) co_await corvane::merge_user_data(*services->slots, *services->hooks, *services->budgets, linked->survivor,
                                         linked->merged);
    co_return server::json_response(status::ok, Merged{linked->count});
}

// Works on the registry alone: unlike link_users, it makes no call on the slots, hooks or budgets.
awaitable<HttpResponse> unlink_user(std::shared_ptr<const admin::Services> services, server::RequestContext& ctx) {
    if (auto refused = refuse_operator(ctx)) co_return *refused;
    auto registry = services->user_registry;
    if (!registry) co_return no_registry();
    const std::string id = ctx.params["id"];
    auto unlink = [registry, id] { return registry->unlink_user(id); };
    auto unlinked = co_await server::run_blocking(std::move(unlink));
    if (!unlinked) co_return server::error_body(status::bad_request, unlinked.error());
    co_return server::json_response(status::ok, Unlinked{*unlinked});
}

}  // namespace brenlow::admin
