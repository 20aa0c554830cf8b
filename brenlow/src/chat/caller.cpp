#include "brenlow/chat/chat.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::chat {

std::optional<std::string> client_ip(const listener::ClientAddress& client) {
    if (!client.known) return std::nullopt;
    std::string text = client.address.to_string();
    if (text == "127.0.0.1" || text == "::1") return std::nullopt;
    return text;
}

std::string client_key(const listener::ClientAddress& client) {
    return client.known ? client.address.to_string() : std::string("unknown");
}

std::optional<std::string> admin_templates(const std::optional<server::Principal>& principal) {
    if (!principal) return std::nullopt;
    if (!principal->templates) return std::string("*");
    std::string joined;
    for (const auto& name : *principal->templates) {
        if (!joined.empty()) joined += ',';
        joined += name;
    }
    return joined;
}

}  // namespace brenlow::chat
