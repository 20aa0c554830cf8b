/*
 * Builds ContextMessage values, the form in which a session's detail shows its messages, from two
 * sources. A live message carries typed tool calls, which are converted to JSON; a stored one
 * keeps them inside its meta text, which is parsed again here.
 */
#include "brenlow/sessions/bodies.hpp"

#include "corvane/api/body_forms.hpp"
#include "corvane/config/json_document.hpp"
#include "corvane/config/readers.hpp"

namespace brenlow::sessions {
namespace {

using corvane::Json;

// The member "tool_calls" of a stored message's meta text, when the text is
// one JSON object that has it.
Json stored_tool_calls(const std::optional<std::string>& meta) {
    if (!meta) return nullptr;
    auto parsed = corvane::config::read_json_text<Json>(*meta);
    // Text that does not parse, or parses to an array or a plain value, gives null, the same as a
    // message without tool calls.
    if (!parsed || !parsed->is_object()) return nullptr;
    auto it = parsed->find("tool_calls");
    if (it == parsed->end()) return nullptr;
    return *it;
}

}  // namespace

ContextMessage ContextMessage::from_message(const corvane::Message& message) {
    ContextMessage out;
    out.role = std::string(corvane::role_name(message.role));
    out.content = message.content;
    out.tool_call_id = message.tool_call_id;
    out.tool_calls = message.tool_calls ? corvane::api::tool_calls_value(*message.tool_calls) : Json(nullptr);
    return out;
}

ContextMessage ContextMessage::from_stored(const corvane::StoredMessage& message) {
    ContextMessage out;
    out.role = message.role;
    out.content = message.content;
    // Only the tool calls are taken from the meta text; tool_call_id keeps its default for a
    // stored message.
    out.tool_calls = stored_tool_calls(message.meta);
    return out;
}

}  // namespace brenlow::sessions
