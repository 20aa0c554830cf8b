#pragma once
// The parts of Bot API replies the Telegram channel reads: the updates of
// `getUpdates` and the envelope of `sendMessage`. Only the listed fields are
// held; every other key is skipped. A fault anywhere makes the whole reply
// unreadable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/api/telegram_envelope.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::telegram {

struct TgChat {
    std::int64_t id = 0;
    std::string type;
    friend bool operator==(const TgChat&, const TgChat&) = default;
};

struct TgUser {
    std::int64_t id = 0;
    friend bool operator==(const TgUser&, const TgUser&) = default;
};

struct TgEntity {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const TgEntity&, const TgEntity&) = default;
};

struct TgMessage {
    std::optional<std::string> text;
    TgChat chat;
    std::optional<TgUser> from;
    std::optional<std::vector<TgEntity>> entities;
    friend bool operator==(const TgMessage&, const TgMessage&) = default;
};

struct CallbackQuery {
    std::string id;
    std::optional<TgMessage> message;
    std::optional<std::string> data;
    friend bool operator==(const CallbackQuery&, const CallbackQuery&) = default;
};

struct Update {
    std::int64_t update_id = 0;
    std::optional<TgMessage> message;
    std::optional<CallbackQuery> callback_query;
    friend bool operator==(const Update&, const Update&) = default;
};

using UpdatesReply = corvane::api::ApiResponse<std::vector<Update>>;
using SendMessageReply = corvane::api::ApiResponse<corvane::Json>;

// The reply body of `getUpdates`; the error is the reader's text.
corvane::Result<UpdatesReply, std::string> read_updates_reply(std::string_view body);
// The reply body of `sendMessage`; its result is held as an opaque value.
corvane::Result<SendMessageReply, std::string> read_send_message_reply(std::string_view body);

}  // namespace brenlow::telegram

namespace corvane::config {

template <>
struct Describe<brenlow::telegram::TgChat> {
    using T = brenlow::telegram::TgChat;
    static constexpr std::string_view name = "TgChat";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(id, kRequired), CORVANE_FIELD(type, kRequired)};
};

template <>
struct Describe<brenlow::telegram::TgUser> {
    using T = brenlow::telegram::TgUser;
    static constexpr std::string_view name = "TgUser";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(id, kRequired)};
};

template <>
struct Describe<brenlow::telegram::TgEntity> {
    using T = brenlow::telegram::TgEntity;
    static constexpr std::string_view name = "TgEntity";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(type, kRequired),
                                              CORVANE_FIELD(offset, kRequired),
                                              CORVANE_FIELD(length, kRequired)};
};

template <>
struct Describe<brenlow::telegram::TgMessage> {
    using T = brenlow::telegram::TgMessage;
    static constexpr std::string_view name = "TgMessage";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(text), CORVANE_FIELD(chat, kRequired),
                                              CORVANE_FIELD(from), CORVANE_FIELD(entities)};
};

template <>
struct Describe<brenlow::telegram::CallbackQuery> {
    using T = brenlow::telegram::CallbackQuery;
    static constexpr std::string_view name = "CallbackQuery";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::tuple{CORVANE_FIELD(id, kRequired), CORVANE_FIELD(message), CORVANE_FIELD(data)};
};

template <>
struct Describe<brenlow::telegram::Update> {
    using T = brenlow::telegram::Update;
    static constexpr std::string_view name = "Update";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{CORVANE_FIELD(update_id, kRequired),
                                              CORVANE_FIELD(message),
                                              CORVANE_FIELD(callback_query)};
};

}  // namespace corvane::config
