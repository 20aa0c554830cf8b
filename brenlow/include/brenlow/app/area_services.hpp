/*
 * Maps a services type to the function that builds it from the server's state. The primary
 * template is declared without a body here, and each area has an explicit specialisation, so a
 * type with none still compiles at the call but fails to link.
 */
#pragma once
// Each area's services, taken from the server's state: what the router's
// builder binds to the area's handlers.
#include <memory>

#include "brenlow/access_log/services.hpp"
#include "brenlow/admin/services.hpp"
#include "brenlow/agent/services.hpp"
#include "brenlow/app/app_state.hpp"
#include "brenlow/bench/services.hpp"
#include "brenlow/chat/services.hpp"
#include "brenlow/identity/access.hpp"
#include "brenlow/inbound/services.hpp"
#include "brenlow/pages/services.hpp"
#include "brenlow/plugin/services.hpp"
#include "brenlow/proxy/services.hpp"
#include "brenlow/routes/services.hpp"
#include "brenlow/sessions/services.hpp"
#include "brenlow/site/services.hpp"

namespace brenlow::app {

// The services of type S as `state` holds them now.
template <class S>
std::shared_ptr<const S> services_of(const AppState& state);

// S is deduced here from the return type, giving identity::Access. A call's argument never
// mentions S, so callers must name it, as in services_of<chat::Services>(state).
template <>
std::shared_ptr<const identity::Access> services_of(const AppState& state);
template <>
std::shared_ptr<const identity::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const access_log::Services> services_of(const AppState& state);
// admin::Services makes a fresh vote_limits by default; one built without the state's handle would
// count votes apart from the state's.
template <>
std::shared_ptr<const admin::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const agent::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const bench::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const chat::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const inbound::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const pages::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const plugin::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const proxy::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const routes::Services> services_of(const AppState& state);
template <>
std::shared_ptr<const sessions::Services> services_of(const AppState& state);
// A further area needs its specialisation declared like this before the first call that uses it,
// in every source file making such a call.
template <>
std::shared_ptr<const site::Services> services_of(const AppState& state);

}  // namespace brenlow::app
