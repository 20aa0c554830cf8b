/*
 * Cuts the AppState into one const Services bundle per area, through specialisations of
 * services_of told apart by their return type. Each call builds a new bundle from handles and
 * values in the state and leaves the state unchanged. Bundles that carry credentials start from
 * with_access; kernel parts come through area_parts, a local set whose members are then moved into
 * the bundle. What is reached through parts.slots has to be read before slots itself is moved.
 */
#include "brenlow/app/area_services.hpp"

#include "corvane/kernel/kernel_parts.hpp"
#include "corvane/kernel/service_slots.hpp"

namespace brenlow::app {

namespace {

// Hands out a reference into the state, not a copy, so it is good only as long as the state lives.
const identity::Access& access_of(const AppState& state) { return state; }

// The kernel parts the areas hold, each keeping the kernel alive; all empty
// without a kernel.
corvane::KernelParts area_parts(const AppState& state) { return corvane::KernelParts(state.kernel); }

// Who the callers are; none without a user database (or a kernel).
std::shared_ptr<corvane::UserRegistry> user_registry_of(const corvane::KernelParts& parts) {
    // Without a kernel slots is empty, so it is tested before the call. Once slots has been moved
    // out of parts, the registry can no longer be reached this way.
    return parts.slots ? parts.slots->user_registry() : nullptr;
}

// Services of an area that checks credentials: the credentials first.
template <class S>
S with_access(const AppState& state) {
    S services;
    // Assigns the Access base alone; the fields S adds keep their defaults until the caller sets
    // them.
    static_cast<identity::Access&>(services) = access_of(state);
    return services;
}

}  // namespace

template <>
std::shared_ptr<const identity::Access> services_of(const AppState& state) {
    // Copies just the Access part, so the holder gets the credentials without the rest of the
    // state.
    return std::make_shared<const identity::Access>(access_of(state));
}

template <>
std::shared_ptr<const identity::Services> services_of(const AppState& state) {
    auto s = with_access<identity::Services>(state);
    // The parts are a temporary here; the registry pointer is what remains after this statement.
    s.user_registry = user_registry_of(area_parts(state));
    return std::make_shared<const identity::Services>(std::move(s));
}

template <>
std::shared_ptr<const access_log::Services> services_of(const AppState& state) {
    auto s = with_access<access_log::Services>(state);
    // The bundle gets its own AccessLog object, copied from the state's, behind a pointer to
    // const. Without an access log the field is left as it was.
    if (state.access_log) s.access_log = std::make_shared<const access_log::AccessLog>(*state.access_log);
    return std::make_shared<const access_log::Services>(std::move(s));
}

template <>
std::shared_ptr<const admin::Services> services_of(const AppState& state) {
    auto s = with_access<admin::Services>(state);
    // These parts belong to this call, so moving them out below takes nothing from the state or
    // from other bundles.
    corvane::KernelParts parts = area_parts(state);
    s.processes = std::move(parts.processes);
    s.sessions = std::move(parts.sessions);
    s.templates = std::move(parts.templates);
    s.budgets = std::move(parts.budgets);
    s.hooks = std::move(parts.hooks);
    // This line and the next go through parts.slots, so both must stay above the move of slots;
    // below it the admin area would lose its user registry and workflow service.
    s.user_registry = user_registry_of(parts);
    s.workflow_service = parts.slots ? parts.slots->workflow_service() : nullptr;
    s.slots = std::move(parts.slots);
    s.kernel_handle = std::move(parts.handle);
    s.event_db = state.event_db;
    s.message_store = state.message_store;
    s.provider = state.config.provider;
    s.kernel_config = state.config.kernel;
    s.cron_config = cron::kServerCron.of(state.config);
    s.workflows = state.workflows;
    s.feedback = admin::kServerFeedback.of(state.config);
    s.vote_limits = state.vote_limits;
    s.config_source = state.config_source;
    return std::make_shared<const admin::Services>(std::move(s));
}

template <>
std::shared_ptr<const agent::Services> services_of(const AppState& state) {
    corvane::KernelParts parts = area_parts(state);
    // Filled by position: the values must follow the field order of agent::Services, and a field
    // added in the middle there shifts those after it.
    return std::make_shared<const agent::Services>(agent::Services{std::move(parts.templates), std::move(parts.processes),
                                                                   std::move(parts.budgets), std::move(parts.tools),
                                                                   state.event_db, state.config_source});
}

template <>
std::shared_ptr<const bench::Services> services_of(const AppState& state) {
    corvane::KernelParts parts = area_parts(state);
    return std::make_shared<const bench::Services>(
        bench::Services{std::move(parts.templates), std::move(parts.conversations), std::move(parts.processes),
                        std::move(parts.runner), state.config.provider, state.config_source, state.bench});
}

template <>
std::shared_ptr<const chat::Services> services_of(const AppState& state) {
    auto s = with_access<chat::Services>(state);
    corvane::KernelParts parts = area_parts(state);
    s.runner = std::move(parts.runner);
    s.control = std::move(parts.control);
    s.budgets = std::move(parts.budgets);
    s.conversations = std::move(parts.conversations);
    s.processes = std::move(parts.processes);
    s.sessions = std::move(parts.sessions);
    s.templates = std::move(parts.templates);
    s.tools = std::move(parts.tools);
    // The moves above leave parts.slots alone, so the registry can still be read here.
    s.user_registry = user_registry_of(parts);
    s.chat = chat::kServerChat.of(state.config);
    s.continuations = state.continuations;
    s.session_quota = state.session_quota;
    // Follows the kernel's session cleanup interval, so a change to that setting changes this wait
    // too.
    s.live_wait_secs = state.config.kernel.session_cleanup_interval_secs;
    return std::make_shared<const chat::Services>(std::move(s));
}

template <>
std::shared_ptr<const inbound::Services> services_of(const AppState& state) {
    corvane::KernelParts parts = area_parts(state);
    // Values in braces are evaluated from left to right, so runner and conversations are already
    // moved when the registry is read; that works because it needs slots alone.
    return std::make_shared<const inbound::Services>(
        inbound::Services{std::move(parts.runner), std::move(parts.conversations), user_registry_of(parts),
                          plugin::kServerInbound.of(state.config),
                          chat::kServerChat.of(state.config)});
}

template <>
std::shared_ptr<const pages::Services> services_of(const AppState& state) {
    return std::make_shared<const pages::Services>(pages::Services{pages::kServerWidget.of(state.config)});
}

template <>
std::shared_ptr<const plugin::Services> services_of(const AppState& state) {
    // Reads the same kServerInbound settings as the inbound bundle, so the two areas agree on
    // them.
    return std::make_shared<const plugin::Services>(plugin::Services{plugin::kServerInbound.of(state.config)});
}

template <>
std::shared_ptr<const proxy::Services> services_of(const AppState& state) {
    // make_app_state takes the first two values from the proxy settings and does not set
    // proxy_test_addresses.
    return std::make_shared<const proxy::Services>(
        proxy::Services{state.proxy_allow_hosts, state.proxy_max_body_bytes, state.proxy_test_addresses});
}

template <>
std::shared_ptr<const routes::Services> services_of(const AppState& state) {
    auto s = with_access<routes::Services>(state);
    s.user_registry = user_registry_of(area_parts(state));
    s.routes = state.routes;
    // Shares the one pool made in make_app_state, so its cap on threads holds over all bundles
    // built from this state.
    s.route_pool = state.route_pool;
    return std::make_shared<const routes::Services>(std::move(s));
}

template <>
std::shared_ptr<const sessions::Services> services_of(const AppState& state) {
    auto s = with_access<sessions::Services>(state);
    corvane::KernelParts parts = area_parts(state);
    s.control = std::move(parts.control);
    s.budgets = std::move(parts.budgets);
    // The kernel's sessions part is called session_table in this bundle, but sessions in the admin
    // and chat ones.
    s.session_table = std::move(parts.sessions);
    s.processes = std::move(parts.processes);
    s.templates = std::move(parts.templates);
    s.conversations = std::move(parts.conversations);
    s.user_registry = user_registry_of(parts);
    s.event_db = state.event_db;
    s.message_store = state.message_store;
    return std::make_shared<const sessions::Services>(std::move(s));
}

template <>
std::shared_ptr<const site::Services> services_of(const AppState& state) {
    return std::make_shared<const site::Services>(site::Services{state.site});
}

}  // namespace brenlow::app
