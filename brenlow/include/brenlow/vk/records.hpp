#pragma once
// What the community long poll reads: the long-poll server's access data,
// event numbers and new-message events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::vk {

struct LongPollServer {
    std::string key;
    std::string server;  // the full address of the a_check requests
    std::int64_t ts = 0;
};

// One incoming message: the element of a conversation's queue.
struct VkIncoming {
    std::string text;
    std::int64_t peer_id = 0;  // the conversation, and where the answer goes
    std::int64_t from_id = 0;  // the sender; peer_id when the event names none

    friend bool operator==(const VkIncoming&, const VkIncoming&) = default;
};

// A whole JSON number in the signed 64-bit range, or a decimal text of one
// (trimmed, an optional sign); anything else is nothing.
std::optional<std::int64_t> parse_ts(const corvane::Json& value);

// A "message_new" event as a message, in the form of API 5.103 and later
// (the message under `object.message`) or of the versions before (its fields
// directly under `object`); nothing for any other event or one without a
// usable peer_id.
std::optional<VkIncoming> parse_vk_update(const corvane::Json& event);
// The type of an event the channel would read but cannot: a "message_new"
// of neither form, or ("") an event without a type text. Nothing for a
// message read and for the other kinds of event, which the channel skips.
std::optional<std::string> unread_event_type(const corvane::Json& event);

// What one a_check reply asks for: a new key (`failed` 2: the key has
// expired, the events from the sent number on are still there), a new key
// and event number (`failed` 3 or more: the events are lost), or the next
// event number (the one sent when the reply names none) and the new messages
// of its events, in order.
enum class CheckReset { None, Key, KeyAndTs };
struct CheckReply {
    CheckReset reset = CheckReset::None;
    std::int64_t ts = 0;
    std::vector<VkIncoming> messages;
    std::vector<std::string> unread_types;  // of the events it could not read, in order
};
CheckReply read_check_reply(const corvane::Json& body, std::int64_t sent_ts);
// The same for the reply's body as it came; the error when it is no JSON
// (or JSON nested deeper than corvane::kMaxJsonDepth).
corvane::Result<CheckReply, std::string> read_check_reply_text(std::string_view body, std::int64_t sent_ts);

// The seconds the long-poll server may hold a request: poll_wait with 0
// raised to 1 and values above 25 lowered to 25.
std::uint32_t long_poll_wait(std::uint32_t poll_wait);

}  // namespace brenlow::vk
