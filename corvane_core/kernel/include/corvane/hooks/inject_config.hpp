#pragma once
// The injection hook: fixed messages added to the first user messages of a process.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/config/describe.hpp"

namespace corvane::config {

struct InjectMessage {
    std::string role = "system";  // exactly "user" or "assistant", else a system message
    std::string content;          // "{{question}}" is replaced
    friend bool operator==(const InjectMessage&, const InjectMessage&) = default;
};

struct InjectConfig {
    std::string name;                     // blank: named after the hook file
    std::optional<std::uint32_t> first_n;  // absent: every user message; 0: never
    std::optional<std::string> notice;    // "{{question}}" is replaced
    std::vector<InjectMessage> messages;
    friend bool operator==(const InjectConfig&, const InjectConfig&) = default;
};

template <>
struct Describe<InjectMessage> {
    using T = InjectMessage;
    static constexpr std::string_view name = "InjectMessage";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(role),
        CORVANE_FIELD(content, kRequired),
    };
};

template <>
struct Describe<InjectConfig> {
    using T = InjectConfig;
    static constexpr std::string_view name = "InjectConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(name),
        CORVANE_FIELD(first_n),
        CORVANE_FIELD(notice),
        CORVANE_FIELD(messages),
    };
};

}  // namespace corvane::config
