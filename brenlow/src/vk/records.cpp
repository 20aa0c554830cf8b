/*
 * Turns long-poll JSON into records without throwing away a whole reply for one bad event. The
 * reply reader decides first whether a new key is needed, then takes the next ts and sorts the
 * updates into readable messages and event types to report. Integers that do not fit a signed
 * 64-bit value count as absent throughout.
 */
#include "brenlow/vk/records.hpp"

#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::vk {
namespace {

// A JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer(const corvane::Json& value) {
    // Unsigned values also count as integers, so they are range-checked first; read directly as
    // int64, a large one would wrap.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> member_integer(const corvane::Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? std::nullopt : integer(*it);
}

std::optional<std::int64_t> decimal(std::string_view text) {
    // One optional sign; from_chars takes "-" itself but not "+".
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // A minus counts as the sign just when no plus was removed, so "+5" and "-5" are read and
    // "+-5" is refused.
    const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits beyond the int64 range end here with an error from from_chars.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Accepts the event number as a JSON integer or as a string, with spaces around it allowed.
std::optional<std::int64_t> parse_ts(const corvane::Json& value) {
    if (value.is_string()) return decimal(corvane::util::trim_unicode(value.get_ref<const std::string&>()));
    return integer(value);
}

// Reads a "message_new" event. peer_id is the one required field, because replies and queues are
// keyed by it; a missing from_id falls back to the peer, and a missing text stays empty.
std::optional<VkIncoming> parse_vk_update(const corvane::Json& event) {
    if (!event.is_object()) return std::nullopt;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string() || type->get_ref<const std::string&>() != "message_new")
        return std::nullopt;
    auto object = event.find("object");
    if (object == event.end() || !object->is_object()) return std::nullopt;
    // API 5.103 and later: the message under `object.message`; before: the
    // message's own fields directly under `object`.
    const corvane::Json* message = &*object;
    if (auto inner = object->find("message"); inner != object->end() && inner->is_object()) message = &*inner;
    const auto peer = member_integer(*message, "peer_id");
    if (!peer) return std::nullopt;
    VkIncoming incoming;
    incoming.peer_id = *peer;
    incoming.from_id = member_integer(*message, "from_id").value_or(*peer);
    if (auto text = message->find("text"); text != message->end() && text->is_string())
        incoming.text = text->get<std::string>();
    return incoming;
}

// Names an event worth a warning. A "message_new" that cannot be parsed, say without peer_id,
// gives its type, and an event without a readable type gives an empty string. Nullopt means
// nothing to report: the event was read, or is of another type that is skipped silently.
std::optional<std::string> unread_event_type(const corvane::Json& event) {
    if (parse_vk_update(event)) return std::nullopt;
    if (!event.is_object()) return std::string();
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return std::string();
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "message_new") return name;
    return std::nullopt;
}

CheckReply read_check_reply(const corvane::Json& body, std::int64_t sent_ts) {
    CheckReply reply;
    reply.ts = sent_ts;
    if (!body.is_object()) return reply;
    // 2 asks for a new key and anything above it for a new key and ts. 1 falls through on purpose:
    // the key still holds, and the reply's ts is taken below.
    if (const auto failed = member_integer(body, "failed"); failed && *failed >= 2) {
        reply.reset = *failed == 2 ? CheckReset::Key : CheckReset::KeyAndTs;
        return reply;
    }
    // An unreadable ts keeps the one that was sent, so the next poll repeats from the same place.
    if (auto ts = body.find("ts"); ts != body.end()) reply.ts = parse_ts(*ts).value_or(sent_ts);
    if (auto updates = body.find("updates"); updates != body.end() && updates->is_array()) {
        for (const corvane::Json& event : *updates) {
            if (auto message = parse_vk_update(event)) reply.messages.push_back(std::move(*message));
            else if (auto type = unread_event_type(event)) reply.unread_types.push_back(std::move(*type));
        }
    }
    return reply;
}

corvane::Result<CheckReply, std::string> read_check_reply_text(std::string_view body, std::int64_t sent_ts) {
    auto value = corvane::read_json(body);
    // Nesting that is too deep keeps the parser's own message; other parse errors share one text.
    if (!value) return corvane::Err{value.error().too_deep ? value.error().message : std::string("the body is not JSON")};
    return read_check_reply(*value, sent_ts);
}

std::uint32_t long_poll_wait(std::uint32_t poll_wait) {
    // Keeps the wait within 1 to 25 seconds: 0 becomes 1, 40 becomes 25 and 10 stays. With a wait
    // of 0 the server would answer at once and the poll loop would spin.
    if (poll_wait == 0) return 1;
    return poll_wait > 25 ? 25 : poll_wait;
}

}  // namespace brenlow::vk
