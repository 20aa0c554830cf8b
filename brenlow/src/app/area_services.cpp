#include "brenlow/app/area_services.hpp"

#include "corvane/kernel/kernel_parts.hpp"

namespace brenlow::app {

namespace {

const identity::Access& access_of(const AppState& state) { return state; }

// The kernel's parts the areas hold, each keeping the kernel alive; all
// empty without a kernel.
struct AreaKernelParts {
    std::shared_ptr<const corvane::ProcessTable> processes;
    std::shared_ptr<corvane::SessionTable> sessions;
    std::shared_ptr<corvane::TemplateShelf> templates;
    std::shared_ptr<corvane::BudgetBook> budgets;
    std::shared_ptr<corvane::HookRegistry> hooks;
    std::shared_ptr<corvane::ToolCatalog> tools;
    std::shared_ptr<corvane::TurnEngine> turns;
    std::shared_ptr<corvane::Conversations> conversations;
    std::shared_ptr<corvane::UserRegistry> user_registry;
};

AreaKernelParts area_parts(const AppState& state) {
    const std::shared_ptr<corvane::Kernel>& kernel = state.kernel;
    AreaKernelParts parts;
    parts.processes = corvane::processes_of(kernel);
    parts.sessions = corvane::sessions_of(kernel);
    parts.templates = corvane::templates_of(kernel);
    parts.budgets = corvane::budgets_of(kernel);
    parts.hooks = corvane::hooks_of(kernel);
    parts.tools = corvane::tools_of(kernel);
    parts.turns = corvane::turns_of(kernel);
    parts.conversations = corvane::conversations_of(kernel);
    parts.user_registry = corvane::user_registry_of(kernel);
    return parts;
}

// Services of an area that checks credentials: the credentials first.
template <class S>
S with_access(const AppState& state) {
    S services;
    static_cast<identity::Access&>(services) = access_of(state);
    return services;
}

}  // namespace

template <>
std::shared_ptr<const identity::Access> services_of(const AppState& state) {
    return std::make_shared<const identity::Access>(access_of(state));
}

template <>
std::shared_ptr<const identity::Services> services_of(const AppState& state) {
    auto s = with_access<identity::Services>(state);
    s.user_registry = area_parts(state).user_registry;
    return std::make_shared<const identity::Services>(std::move(s));
}

template <>
std::shared_ptr<const access_log::Services> services_of(const AppState& state) {
    auto s = with_access<access_log::Services>(state);
    if (state.access_log) s.access_log = std::make_shared<const access_log::AccessLog>(*state.access_log);
    return std::make_shared<const access_log::Services>(std::move(s));
}

template <>
std::shared_ptr<const admin::Services> services_of(const AppState& state) {
    auto s = with_access<admin::Services>(state);
    AreaKernelParts parts = area_parts(state);
    s.processes = std::move(parts.processes);
    s.sessions = std::move(parts.sessions);
    s.templates = std::move(parts.templates);
    s.budgets = std::move(parts.budgets);
    s.hooks = std::move(parts.hooks);
    s.user_registry = std::move(parts.user_registry);
    s.workflow_service = corvane::workflow_service_of(state.kernel);
    s.kernel = state.kernel;
    s.kernel_handle = corvane::handle_of(state.kernel);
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
    AreaKernelParts parts = area_parts(state);
    return std::make_shared<const agent::Services>(agent::Services{std::move(parts.templates), std::move(parts.processes),
                                                                   std::move(parts.budgets), std::move(parts.tools),
                                                                   state.event_db, state.config_source});
}

template <>
std::shared_ptr<const bench::Services> services_of(const AppState& state) {
    AreaKernelParts parts = area_parts(state);
    bench::BenchKernel kernel{std::move(parts.conversations), std::move(parts.processes), state.kernel};
    return std::make_shared<const bench::Services>(bench::Services{std::move(parts.templates), std::move(kernel),
                                                                   state.config.provider, state.config_source,
                                                                   state.bench});
}

template <>
std::shared_ptr<const chat::Services> services_of(const AppState& state) {
    auto s = with_access<chat::Services>(state);
    AreaKernelParts parts = area_parts(state);
    s.kernel = state.kernel;
    s.control = corvane::process_control_of(state.kernel);
    s.budgets = std::move(parts.budgets);
    s.conversations = std::move(parts.conversations);
    s.processes = std::move(parts.processes);
    s.sessions = std::move(parts.sessions);
    s.templates = std::move(parts.templates);
    s.turns = std::move(parts.turns);
    s.tools = std::move(parts.tools);
    s.user_registry = std::move(parts.user_registry);
    s.chat = chat::kServerChat.of(state.config);
    s.continuations = state.continuations;
    s.session_quota = state.session_quota;
    s.live_wait_secs = state.config.kernel.session_cleanup_interval_secs;
    return std::make_shared<const chat::Services>(std::move(s));
}

template <>
std::shared_ptr<const inbound::Services> services_of(const AppState& state) {
    AreaKernelParts parts = area_parts(state);
    return std::make_shared<const inbound::Services>(
        inbound::Services{state.kernel, std::move(parts.conversations), std::move(parts.turns),
                          std::move(parts.user_registry), plugin::kServerInbound.of(state.config),
                          chat::kServerChat.of(state.config)});
}

template <>
std::shared_ptr<const pages::Services> services_of(const AppState& state) {
    return std::make_shared<const pages::Services>(pages::Services{pages::kServerWidget.of(state.config)});
}

template <>
std::shared_ptr<const plugin::Services> services_of(const AppState& state) {
    return std::make_shared<const plugin::Services>(plugin::Services{plugin::kServerInbound.of(state.config)});
}

template <>
std::shared_ptr<const proxy::Services> services_of(const AppState& state) {
    return std::make_shared<const proxy::Services>(
        proxy::Services{state.proxy_allow_hosts, state.proxy_max_body_bytes, state.proxy_test_addresses});
}

template <>
std::shared_ptr<const routes::Services> services_of(const AppState& state) {
    auto s = with_access<routes::Services>(state);
    s.user_registry = area_parts(state).user_registry;
    s.routes = state.routes;
    s.route_pool = state.route_pool;
    return std::make_shared<const routes::Services>(std::move(s));
}

template <>
std::shared_ptr<const sessions::Services> services_of(const AppState& state) {
    auto s = with_access<sessions::Services>(state);
    AreaKernelParts parts = area_parts(state);
    s.control = corvane::process_control_of(state.kernel);
    s.budgets = std::move(parts.budgets);
    s.session_table = std::move(parts.sessions);
    s.processes = std::move(parts.processes);
    s.templates = std::move(parts.templates);
    s.conversations = std::move(parts.conversations);
    s.user_registry = std::move(parts.user_registry);
    s.event_db = state.event_db;
    s.message_store = state.message_store;
    return std::make_shared<const sessions::Services>(std::move(s));
}

template <>
std::shared_ptr<const site::Services> services_of(const AppState& state) {
    return std::make_shared<const site::Services>(site::Services{state.site});
}

}  // namespace brenlow::app
