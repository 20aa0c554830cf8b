#include "brenlow/channels/error_text.hpp"

#include <re2/re2.h>

#include <array>

namespace brenlow::channels {
namespace {

// What a status says, in the server's words.
std::string_view status_words(int status) {
    switch (status) {
        case 404: return "not found";
        case 408: return "timeout";
        case 413: return "request too large";
        case 502: return "bad gateway";
        case 503: return "unavailable";
        case 504: return "gateway timeout";
        default: break;
    }
    if (status >= 400 && status < 500) return "request rejected";
    if (status >= 500 && status < 600) return "provider failure";
    return "unexpected answer";
}

// The provider's part of a failure ("provider error: " and what follows).
std::string provider_failure(std::string_view text) {
    // Texts the server writes itself, with nothing of the provider in them.
    static const RE2 own(
        R"(the stream ended before the answer's finish reason|the answer is not an event stream|)"
        R"(the model provider sent a stream line longer than \d+ bytes|)"
        R"((?:stream|HTTP) error: the server sent nothing for \d+ m?s|)"
        R"(stream error: response larger than \d+ bytes|HTTP error: the call's time limit has passed)");
    const re2::StringPiece piece(text.data(), text.size());
    if (RE2::FullMatch(piece, own)) return "provider error: " + std::string(text);
    // "HTTP <status> <reason>: <the provider's body>": the status alone.
    static const RE2 status_head(R"((?s)HTTP (\d{3})(?:\s.*)?)");
    int status = 0;
    if (RE2::FullMatch(piece, status_head, &status))
        return "the model provider answered " + std::to_string(status) + " (" + std::string(status_words(status)) + ")";
    // An error the provider put into its answer stream: its words are its own.
    if (text.starts_with("the model provider reported an error")) return "the model provider reported an error";
    if (text.starts_with("HTTP error: ")) return "the model provider could not be reached";
    if (text.starts_with("stream error: ")) return "the model provider's answer broke off";
    return "the model provider failed";
}

// A failed model call's error (what InferenceError::to_string gives).
std::string model_call_failure(std::string_view text) {
    static const RE2 own(R"(rate limited|authentication failed|timeout|context too long: \d+ tokens \(max \d+\))");
    if (RE2::FullMatch(re2::StringPiece(text.data(), text.size()), own)) return std::string(text);
    constexpr std::string_view kProvider = "provider error: ";
    if (text.starts_with(kProvider)) return provider_failure(text.substr(kProvider.size()));
    if (text.starts_with("unknown error")) return "unknown error";
    return "the model call failed";
}

}  // namespace

std::string shown_failure(std::string_view message) {
    constexpr std::array<std::string_view, 2> kModelCall = {"inference error: ", "stream error: "};
    for (const std::string_view prefix : kModelCall)
        if (message.starts_with(prefix)) return std::string(prefix) + model_call_failure(message.substr(prefix.size()));
    return std::string(message);
}

}  // namespace brenlow::channels
