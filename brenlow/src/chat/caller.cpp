#include "brenlow/chat/chat.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::chat {

std::optional<std::string> client_ip(const server::Headers& headers, const boost::asio::ip::tcp::endpoint& peer) {
    auto forwarded = server::first_header(headers, "x-forwarded-for");
    if (!forwarded) forwarded = server::first_header(headers, "x-real-ip");
    if (forwarded && server::is_visible_ascii(*forwarded)) {
        std::string_view first = forwarded->substr(0, forwarded->find(','));
        return std::string(corvane::util::trim_unicode(first));
    }
    std::string text = peer.address().to_string();
    if (text == "127.0.0.1" || text == "::1") return std::nullopt;
    return text;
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
