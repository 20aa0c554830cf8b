#pragma once
// The template variables of a new chat session, built from who is calling:
// the client's address (and where it is), the user and the caller's admin
// templates.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "corvane/event.hpp"

namespace brenlow::server_chat {

boost::asio::awaitable<corvane::TemplateVars> resolve_geoip(std::optional<std::string> client_ip,
                                                            std::optional<std::string> user_id,
                                                            std::optional<std::string> admin_templates);

}  // namespace brenlow::server_chat
