#include "brenlow/server_geoip.hpp"

namespace brenlow::server_chat {

// No location lookup yet: the variables carry only who is calling.
boost::asio::awaitable<corvane::TemplateVars> resolve_geoip(std::optional<std::string>,
                                                            std::optional<std::string> user_id,
                                                            std::optional<std::string> admin_templates) {
    corvane::TemplateVars vars;
    if (user_id) vars["user_id"] = *user_id;
    if (admin_templates) vars["admin_templates"] = *admin_templates;
    co_return vars;
}

}  // namespace brenlow::server_chat
