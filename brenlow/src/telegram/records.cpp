// Readers of the Bot API replies the channel looks into.
#include "brenlow/telegram/records.hpp"

namespace brenlow::telegram {

corvane::Result<UpdatesReply, std::string> read_updates_reply(std::string_view body) {
    return corvane::api::read_api_response<std::vector<Update>>(body);
}

corvane::Result<SendMessageReply, std::string> read_send_message_reply(std::string_view body) {
    return corvane::api::read_api_response<corvane::Json>(body);
}

}  // namespace brenlow::telegram
