/*
 * Builds context messages from two sources: live messages, whose typed tool calls are converted,
 * and stored ones, whose tool calls are taken out of their JSON meta text.
 */
#include "corvane/api/response_bodies.hpp"

#include "corvane/config/json_document.hpp"
#include "corvane/config/readers.hpp"
#include "corvane/config/write.hpp"

namespace corvane::api {
namespace {

// The member "tool_calls" of a stored message's meta text, when the text is
// one JSON object that has it.
Json stored_tool_calls(const std::optional<std::string>& meta) {
    if (!meta) return nullptr;
    auto parsed = config::read_json_text<Json>(*meta);
    // Meta text that does not parse or is no object counts as having no tool calls; the message
    // itself is still delivered.
    if (!parsed || !parsed->is_object()) return nullptr;
    auto it = parsed->find("tool_calls");
    if (it == parsed->end()) return nullptr;
    return *it;
}

}  // namespace

ContextMessage ContextMessage::from_message(const Message& message) {
    ContextMessage out;
    out.role = std::string(role_name(message.role));
    out.content = message.content;
    out.tool_call_id = message.tool_call_id;
    // An absent list becomes null, while a present but empty one is converted like the others.
    out.tool_calls = message.tool_calls ? tool_calls_value(*message.tool_calls) : Json(nullptr);
    return out;
}

// The tool_call_id is not set from a stored message and keeps its default.
ContextMessage ContextMessage::from_stored(const StoredMessage& message) {
    ContextMessage out;
    out.role = message.role;
    out.content = message.content;
    out.tool_calls = stored_tool_calls(message.meta);
    return out;
}

Json event_value(const EventRecord& v) { return config::sort_keys(to_json(v)); }

Json tool_calls_value(const std::vector<ToolCallRequest>& calls) { return config::sort_keys(corvane::to_json(calls)); }

}  // namespace corvane::api
