// Readers of the Bot API replies the channel looks into.
#include "brenlow/telegram/records.hpp"

#include <type_traits>

namespace brenlow::telegram {

bool TgMessage::is_service() const {
    bool service = false;
    corvane::config::for_each_field<TgMessage>([&](const auto& field) {
        using V = typename std::decay_t<decltype(field)>::value_type;
        // The field's type decides, not its name: a field declared as an optional Present marks a
        // service message. A new field of that type, once listed for for_each_field, is counted
        // without a change here.
        if constexpr (std::is_same_v<V, std::optional<Present>>) service = service || (this->*field.member).has_value();
    });
    return service;
}

corvane::Result<UpdatesReply, std::string> read_updates_reply(std::string_view body) {
    return read_api_response<std::vector<Update>>(body);
}

corvane::Result<SendMessageReply, std::string> read_send_message_reply(std::string_view body) {
    // The result stays plain JSON, since the senders look at the ok flag and the error fields.
    return read_api_response<corvane::Json>(body);
}

}  // namespace brenlow::telegram
