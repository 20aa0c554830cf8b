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

struct ChatMessage {
    std::string role;     // free text
    std::string content;  // a JSON string only
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatCompletionRequest {
    std::string model;
    std::vector<ChatMessage> messages;  // may be empty
    bool stream = false;
    std::optional<float> temperature;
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

struct LinkRequest {
    std::string survivor;  // the identity that remains
    std::string merged;    // the identity merged into it
    friend bool operator==(const LinkRequest&, const LinkRequest&) = default;
};

struct CreateAgentRequest {
    std::string name;
    std::optional<std::string> instructions;
    std::vector<std::string> tools;
    std::uint32_t max_context_tokens = 32000;
    std::optional<std::string> parent;  // a process identifier's text; the handler parses it
    friend bool operator==(const CreateAgentRequest&, const CreateAgentRequest&) = default;
};

struct FeedbackRequest {
    std::optional<std::string> value;
    std::optional<std::string> message_id;
    std::optional<std::string> user_text;
    std::optional<std::string> answer_text;
    std::optional<std::string> session;
    std::optional<std::string> widget_session_id;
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

struct StartBenchRequest {
    std::uint64_t timeout_secs = 90;
    friend bool operator==(const StartBenchRequest&, const StartBenchRequest&) = default;
};

}  // namespace corvane::api

namespace corvane::config {

template <>
struct Describe<api::ChatMessage> {
    static constexpr std::string_view name = "ChatMessage";
    static constexpr auto fields = std::tuple{
        field("role", &api::ChatMessage::role, kRequired),
        field("content", &api::ChatMessage::content, kRequired),
    };
};

template <>
struct Describe<api::ChatCompletionRequest> {
    static constexpr std::string_view name = "ChatCompletionRequest";
    static constexpr auto fields = std::tuple{
        field("model", &api::ChatCompletionRequest::model, kRequired | kIdentifier),
        field("messages", &api::ChatCompletionRequest::messages, kRequired),
        field("stream", &api::ChatCompletionRequest::stream),
        field("temperature", &api::ChatCompletionRequest::temperature),
        field("max_tokens", &api::ChatCompletionRequest::max_tokens),
        field("session", &api::ChatCompletionRequest::session, kIdentifier),
    };
};

template <>
struct Describe<api::ContinuationRequest> {
    static constexpr std::string_view name = "ContinuationRequest";
    static constexpr auto fields = std::tuple{field("id", &api::ContinuationRequest::id, kRequired | kIdentifier)};
};

template <>
struct Describe<api::LoginRequest> {
    static constexpr std::string_view name = "LoginRequest";
    static constexpr auto fields = std::tuple{
        field("username", &api::LoginRequest::username, kRequired),
        field("password", &api::LoginRequest::password, kRequired | kSecret),
    };
};

template <>
struct Describe<api::LinkRequest> {
    static constexpr std::string_view name = "LinkRequest";
    static constexpr auto fields = std::tuple{
        field("survivor", &api::LinkRequest::survivor, kRequired | kIdentifier),
        field("merged", &api::LinkRequest::merged, kRequired | kIdentifier),
    };
};

template <>
struct Describe<api::CreateAgentRequest> {
    static constexpr std::string_view name = "CreateAgentRequest";
    static constexpr auto fields = std::tuple{
        field("name", &api::CreateAgentRequest::name, kRequired | kIdentifier),
        field("instructions", &api::CreateAgentRequest::instructions),
        field("tools", &api::CreateAgentRequest::tools),
        field("max_context_tokens", &api::CreateAgentRequest::max_context_tokens),
        field("parent", &api::CreateAgentRequest::parent, kIdentifier),
    };
};

template <>
struct Describe<api::FeedbackRequest> {
    static constexpr std::string_view name = "FeedbackRequest";
    static constexpr auto fields = std::tuple{
        field("value", &api::FeedbackRequest::value),
        field("message_id", &api::FeedbackRequest::message_id, kIdentifier),
        field("user_text", &api::FeedbackRequest::user_text),
        field("answer_text", &api::FeedbackRequest::answer_text),
        field("session", &api::FeedbackRequest::session, kIdentifier),
        field("widget_session_id", &api::FeedbackRequest::widget_session_id, kIdentifier),
        field("template", &api::FeedbackRequest::template_, kIdentifier),
        field("timestamp", &api::FeedbackRequest::timestamp),
    };
};

template <>
struct Describe<api::InboundRequest> {
    static constexpr std::string_view name = "InboundRequest";
    static constexpr auto fields = std::tuple{
        field("message", &api::InboundRequest::message, kRequired),
        field("session_id", &api::InboundRequest::session_id, kIdentifier),
        field("user_id", &api::InboundRequest::user_id, kIdentifier),
    };
};

template <>
struct Describe<api::StartBenchRequest> {
    static constexpr std::string_view name = "StartBenchRequest";
    static constexpr auto fields = std::tuple{field("timeout_secs", &api::StartBenchRequest::timeout_secs)};
};

}  // namespace corvane::config
