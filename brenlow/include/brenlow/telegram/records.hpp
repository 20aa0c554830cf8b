/*
 * Turns the JSON bodies of two Bot API methods into plain value structs, each paired with a
 * `Describe` table that the configuration readers work from. An updates body passes through the
 * `ApiResponse` envelope into a list of `Update`, which leads to a `TgMessage` directly or through
 * a `CallbackQuery`. A member is filled from JSON through its entry in the table, so a struct and
 * its table have to change together. Service keys take a path of their own: the `ValueReader` for
 * `Present` drops the value, the optional around it records the arrival, and `is_service` sums
 * these up.
 */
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

#include "brenlow/telegram/envelope.hpp"
#include "corvane/config/describe.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::telegram {

// Both fields are required wherever a chat appears, so a chat without `id` or `type` fails the
// entire reply, not just its own message.
struct TgChat {
    // Needs the full signed 64 bits: Telegram gives groups and channels negative ids, and
    // supergroup ids don't fit in 32 bits. The bot's map of chat queues is keyed by the same type.
    std::int64_t id = 0;
    // Telegram's own word for the kind of chat, such as "private" or "group", held as text so that
    // a new kind still reads.
    std::string type;
    friend bool operator==(const TgChat&, const TgChat&) = default;
};

struct TgUser {
    std::int64_t id = 0;
    friend bool operator==(const TgUser&, const TgUser&) = default;
};

// A marked stretch of a message's text, such as a command or a mention.
struct TgEntity {
    std::string type;
    // Telegram counts `offset` and `length` in UTF-16 code units, while `text` holds UTF-8 bytes,
    // so neither can index the string directly. In "é /x" the command has offset 2 but starts at
    // byte 3, as "é" is one unit and two bytes.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const TgEntity&, const TgEntity&) = default;
};

// A key whose value the channel never looks at, only whether it came.
struct Present {
    // Any two values are equal, so comparing two messages tells whether the same service keys
    // came, not whether their contents match.
    friend bool operator==(const Present&, const Present&) = default;
};

struct TgMessage {
    // Empty for a message without text, such as a sticker or a photo; a photo's caption comes
    // under another key, which is skipped.
    std::optional<std::string> text;
    TgChat chat;
    // Empty when Telegram names no sender, as for channel posts. `TelegramConfig::admits_user`
    // takes an id, so this has to be tested before that call.
    std::optional<TgUser> from;
    std::optional<std::vector<TgEntity>> entities;
    // The keys of a service message: what the chat or Telegram did (members
    // joining or leaving, a pin, a payment, a shared contact, a changed
    // timer, a gift, a forum topic, a video chat, ...), not what the user wrote.
    std::optional<Present> new_chat_members;
    std::optional<Present> left_chat_member;
    std::optional<Present> new_chat_title;
    std::optional<Present> new_chat_photo;
    std::optional<Present> delete_chat_photo;
    std::optional<Present> group_chat_created;
    std::optional<Present> supergroup_chat_created;
    std::optional<Present> channel_chat_created;
    std::optional<Present> message_auto_delete_timer_changed;
    // Telegram sends the new chat's id here, but only the key's arrival is kept; the id can't be
    // got from this struct.
    std::optional<Present> migrate_to_chat_id;
    std::optional<Present> migrate_from_chat_id;
    std::optional<Present> pinned_message;
    std::optional<Present> successful_payment;
    std::optional<Present> refunded_payment;
    std::optional<Present> users_shared;
    std::optional<Present> chat_shared;
    std::optional<Present> gift;
    std::optional<Present> unique_gift;
    std::optional<Present> connected_website;
    std::optional<Present> write_access_allowed;
    std::optional<Present> proximity_alert_triggered;
    std::optional<Present> boost_added;
    std::optional<Present> chat_background_set;
    std::optional<Present> checklist_tasks_done;
    std::optional<Present> checklist_tasks_added;
    std::optional<Present> direct_message_price_changed;
    std::optional<Present> forum_topic_created;
    std::optional<Present> forum_topic_edited;
    std::optional<Present> forum_topic_closed;
    std::optional<Present> forum_topic_reopened;
    std::optional<Present> general_forum_topic_hidden;
    std::optional<Present> general_forum_topic_unhidden;
    std::optional<Present> giveaway_created;
    std::optional<Present> giveaway_completed;
    std::optional<Present> paid_message_price_changed;
    std::optional<Present> suggested_post_approved;
    std::optional<Present> suggested_post_approval_failed;
    std::optional<Present> suggested_post_declined;
    std::optional<Present> suggested_post_paid;
    std::optional<Present> suggested_post_refunded;
    std::optional<Present> video_chat_scheduled;
    std::optional<Present> video_chat_started;
    std::optional<Present> video_chat_ended;
    std::optional<Present> video_chat_participants_invited;
    std::optional<Present> web_app_data;

    // Whether one of the service keys came: nothing the user wrote.
    bool is_service() const;
    friend bool operator==(const TgMessage&, const TgMessage&) = default;
};

// A press of an inline button; `id` is what `answer_callback_query` needs to acknowledge it.
struct CallbackQuery {
    std::string id;
    // The message the button sits under. When Telegram can no longer show its content, it sends
    // little more than the chat, which still reads because `chat` is the only required field.
    std::optional<TgMessage> message;
    std::optional<std::string> data;
    friend bool operator==(const CallbackQuery&, const CallbackQuery&) = default;
};

// Both optionals are empty for an update of another kind, which still reads and still carries its
// id.
struct Update {
    // Telegram confirms updates through the next call's `offset`, one above the highest id
    // received: after updates 7 and 8, polling from 9 keeps them from coming again.
    std::int64_t update_id = 0;
    std::optional<TgMessage> message;
    std::optional<CallbackQuery> callback_query;
    friend bool operator==(const Update&, const Update&) = default;
};

using UpdatesReply = ApiResponse<std::vector<Update>>;
using SendMessageReply = ApiResponse<corvane::Json>;

// The reply body of `getUpdates`; the error is the reader's text.
corvane::Result<UpdatesReply, std::string> read_updates_reply(std::string_view body);
// The reply body of `sendMessage`; its result is held as an opaque value.
corvane::Result<SendMessageReply, std::string> read_send_message_reply(std::string_view body);

}  // namespace brenlow::telegram

namespace corvane::config {

// `positional` also admits an array in the order of `fields`, so [5, "private"] reads as id 5 and
// type "private". Reordering the entries changes what such an array means.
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

// Lets `std::optional<Present>` be read like any other field, without describing the many shapes
// the service values have.
template <>
struct ValueReader<brenlow::telegram::Present> {
    static Status read(ReadContext& cx, const Node* node, brenlow::telegram::Present&) {
        // The value is still read, into a throwaway, and the status is passed on: a value that
        // `read_json` refuses fails the reply even though its content is never used.
        Json skipped;
        return read_json(cx, node, skipped);
    }
};

// A new service key needs a member, an entry here and a place in `is_service`. Without the entry
// it is skipped as unknown and the member stays empty. Adding it at the end keeps the positions of
// the others.
template <>
struct Describe<brenlow::telegram::TgMessage> {
    using T = brenlow::telegram::TgMessage;
    static constexpr std::string_view name = "TgMessage";
    static constexpr bool positional = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(text), CORVANE_FIELD(chat, kRequired), CORVANE_FIELD(from), CORVANE_FIELD(entities),
        CORVANE_FIELD(new_chat_members),
        CORVANE_FIELD(left_chat_member),
        CORVANE_FIELD(new_chat_title),
        CORVANE_FIELD(new_chat_photo),
        CORVANE_FIELD(delete_chat_photo),
        CORVANE_FIELD(group_chat_created),
        CORVANE_FIELD(supergroup_chat_created),
        CORVANE_FIELD(channel_chat_created),
        CORVANE_FIELD(message_auto_delete_timer_changed),
        CORVANE_FIELD(migrate_to_chat_id),
        CORVANE_FIELD(migrate_from_chat_id),
        CORVANE_FIELD(pinned_message),
        CORVANE_FIELD(successful_payment),
        CORVANE_FIELD(refunded_payment),
        CORVANE_FIELD(users_shared),
        CORVANE_FIELD(chat_shared),
        CORVANE_FIELD(gift),
        CORVANE_FIELD(unique_gift),
        CORVANE_FIELD(connected_website),
        CORVANE_FIELD(write_access_allowed),
        CORVANE_FIELD(proximity_alert_triggered),
        CORVANE_FIELD(boost_added),
        CORVANE_FIELD(chat_background_set),
        CORVANE_FIELD(checklist_tasks_done),
        CORVANE_FIELD(checklist_tasks_added),
        CORVANE_FIELD(direct_message_price_changed),
        CORVANE_FIELD(forum_topic_created),
        CORVANE_FIELD(forum_topic_edited),
        CORVANE_FIELD(forum_topic_closed),
        CORVANE_FIELD(forum_topic_reopened),
        CORVANE_FIELD(general_forum_topic_hidden),
        CORVANE_FIELD(general_forum_topic_unhidden),
        CORVANE_FIELD(giveaway_created),
        CORVANE_FIELD(giveaway_completed),
        CORVANE_FIELD(paid_message_price_changed),
        CORVANE_FIELD(suggested_post_approved),
        CORVANE_FIELD(suggested_post_approval_failed),
        CORVANE_FIELD(suggested_post_declined),
        CORVANE_FIELD(suggested_post_paid),
        CORVANE_FIELD(suggested_post_refunded),
        CORVANE_FIELD(video_chat_scheduled),
        CORVANE_FIELD(video_chat_started),
        CORVANE_FIELD(video_chat_ended),
        CORVANE_FIELD(video_chat_participants_invited),
        CORVANE_FIELD(web_app_data),
    };
};

template <>
struct Describe<brenlow::telegram::CallbackQuery> {
    using T = brenlow::telegram::CallbackQuery;
    static constexpr std::string_view name = "CallbackQuery";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::tuple{CORVANE_FIELD(id, kRequired), CORVANE_FIELD(message), CORVANE_FIELD(data)};
};

// Optional covers a missing key, not a faulty one: a `message` that came without its `chat` is an
// error for the whole batch of updates.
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
