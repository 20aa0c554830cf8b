/*
 * Plain records that request bodies are read into, each paired with a Describe specialization that
 * names its keys and flags. read_json_body<T> checks the content type and receipt, then reads the
 * document through Describe<T> into a T, so a member missing from `fields` would not be filled
 * from the body. The member initializers double as the defaults for keys that are left out. Checks
 * beyond kind, range and presence are left to the code that takes the record.
 */
#pragma once
// The JSON request bodies of the HTTP API. Read by read_json_body
// (json_body.hpp): keys matched exactly, unknown keys skipped, a key given
// twice refused, a missing required key refused, optional values absent when
// missing or null, other missing keys taking their defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::api {

// Both keys are required, so an entry without `content` refuses the whole request. No role name is
// checked while reading; the code that takes the messages has to deal with an unknown one.
struct ChatMessage {
    std::string role;     // free text
    std::string content;  // a JSON string only
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The smallest body, {"model":"m","messages":[]}, reads as stream false, max_tokens 4096, and no
// temperature or session.
struct ChatCompletionRequest {
    std::string model;
    std::vector<ChatMessage> messages;  // may be empty
    bool stream = false;
    // Optional so that a temperature that was not given stays distinct from an explicit 0.
    std::optional<float> temperature;
    // Bounded by its type: -1 or 4294967296 is answered with 422 instead of wrapping around.
    std::uint32_t max_tokens = 4096;
    std::optional<std::string> session;
    friend bool operator==(const ChatCompletionRequest&, const ChatCompletionRequest&) = default;
};

struct ContinuationRequest {
    std::string id;
    friend bool operator==(const ContinuationRequest&, const ContinuationRequest&) = default;
};

struct LoginRequest {
    std::string username;
    std::string password;
    friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

// The direction matters: {"survivor":"a","merged":"b"} folds b into a. Reading does not check that
// the two differ.
struct LinkRequest {
    std::string survivor;  // the identity that remains
    std::string merged;    // the identity merged into it
    friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};

// Only `name` is required; {"name":"x"} gives no instructions, no tools, 32000 context tokens and
// no parent.
struct CreateAgentRequest {
    std::string name;
    std::optional<std::string> instructions;
    // A missing key and [] both give an empty list, so the two cannot be told apart afterwards.
    std::vector<std::string> tools;
    std::uint32_t max_context_tokens = 32000;
    std::optional<std::string> parent;  // a process identifier's text; the handler parses it
    friend bool operator==(const CreateAgentRequest&, const CreateAgentRequest&) = default;
};

// No key is required: {} reads successfully with every member absent, so any needed combination
// has to be checked after the read.
struct FeedbackRequest {
    std::optional<std::string> value;
    std::optional<std::string> message_id;
    std::optional<std::string> user_text;
    std::optional<std::string> answer_text;
    std::optional<std::string> session;
    std::optional<std::string> widget_session_id;
    // The trailing underscore is there because `template` is a C++ keyword.
    std::optional<std::string> template_;  // key `template`
    std::optional<std::string> timestamp;
    friend bool operator==(const FeedbackRequest&, const FeedbackRequest&) = default;
};

struct InboundRequest {
    std::string message;
    std::optional<std::string> session_id;
    std::optional<std::string> user_id;
    friend bool operator==(const InboundRequest&, const InboundRequest&) = default;
};

// An empty object selects the 90 second default; an explicit 0 is within the type's range and is
// kept as 0.
struct StartBenchRequest {
    std::uint64_t timeout_secs = 90;
    friend bool operator==(const StartBenchRequest&, const StartBenchRequest&) = default;
};

}  // namespace corvane::api

namespace corvane::config {

template <>
struct Describe<api::ChatMessage> {
    using T = api::ChatMessage;
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(role, kRequired),
        CORVANE_FIELD(content, kRequired),
    };
};

// Flags combine with `|`. Fields without kRequired keep the initializer of the struct when their
// key is missing, so changing a default there changes what the API accepts as omitted.
template <>
struct Describe<api::ChatCompletionRequest> {
    using T = api::ChatCompletionRequest;
    static constexpr std::string_view name = "ChatCompletionRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(model, kRequired | kIdentifier),
        CORVANE_FIELD(messages, kRequired),
        CORVANE_FIELD(stream),
        CORVANE_FIELD(temperature),
        CORVANE_FIELD(max_tokens),
        CORVANE_FIELD(session, kIdentifier),
    };
};

template <>
struct Describe<api::ContinuationRequest> {
    using T = api::ContinuationRequest;
    static constexpr std::string_view name = "ContinuationRequest";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(id, kRequired | kIdentifier)};
};

// Only the password carries kSecret; keep the flag with the field if it is renamed or moved.
template <>
struct Describe<api::LoginRequest> {
    using T = api::LoginRequest;
    static constexpr std::string_view name = "LoginRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(username, kRequired),
        CORVANE_FIELD(password, kRequired | kSecret),
    };
};

template <>
struct Describe<api::LinkRequest> {
    using T = api::LinkRequest;
    static constexpr std::string_view name = "LinkRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(survivor, kRequired | kIdentifier),
        CORVANE_FIELD(merged, kRequired | kIdentifier),
    };
};

template <>
struct Describe<api::CreateAgentRequest> {
    using T = api::CreateAgentRequest;
    static constexpr std::string_view name = "CreateAgentRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name, kRequired | kIdentifier),
        CORVANE_FIELD(instructions),
        CORVANE_FIELD(tools),
        CORVANE_FIELD(max_context_tokens),
        CORVANE_FIELD(parent, kIdentifier),
    };
};

// `template` is spelled out through field(), since the member's own name would give the key
// `template_`.
template <>
struct Describe<api::FeedbackRequest> {
    using T = api::FeedbackRequest;
    static constexpr std::string_view name = "FeedbackRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(value),
        CORVANE_FIELD(message_id, kIdentifier),
        CORVANE_FIELD(user_text),
        CORVANE_FIELD(answer_text),
        CORVANE_FIELD(session, kIdentifier),
        CORVANE_FIELD(widget_session_id, kIdentifier),
        field("template", &T::template_, kIdentifier),
        CORVANE_FIELD(timestamp),
    };
};

template <>
struct Describe<api::InboundRequest> {
    using T = api::InboundRequest;
    static constexpr std::string_view name = "InboundRequest";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(message, kRequired),
        CORVANE_FIELD(session_id, kIdentifier),
        CORVANE_FIELD(user_id, kIdentifier),
    };
};

template <>
struct Describe<api::StartBenchRequest> {
    using T = api::StartBenchRequest;
    static constexpr std::string_view name = "StartBenchRequest";
    static constexpr auto fields = std::tuple{CORVANE_FIELD(timeout_secs)};
};

}  // namespace corvane::config
