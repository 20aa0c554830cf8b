// What a chat or channel user who is no administrator is shown of a failure:
// the kind of a failed model call in the server's own words, never a text the
// provider or the network wrote; the kernel's own failures as they are.
#include <gtest/gtest.h>

#include <string>

#include "brenlow/channels/error_text.hpp"

using brenlow::channels::shown_failure;

// Passes failure texts to `shown_failure` and checks what a user would read. The first test fixes
// the exact wording for each kind of failure, the second joins address forms to failure beginnings
// and checks that the address is gone. The leading "inference error: " or "stream error: " is
// kept, and what follows it decides whether the text passes unchanged or is replaced. The function
// is called with a text alone, so the cases do not depend on their order.
TEST(ShownFailure, AModelCallFailureIsToldInTheServersWords) {
    struct Case {
        // The full failure text, with the leading words that tell a failed call from a broken
        // stream.
        const char* text;
        const char* shown;
    };
    // The words in brackets follow the status, not the body: "overloaded" appears under both 503
    // and 500, yet one reads "unavailable" and the other "provider failure". An "HTTP error:"
    // without a status means the provider was not reached. A server text passes only as a whole,
    // its numbers included: "context too long: 40000 tokens (max 32000)" stays, while "context too
    // long: 1 tokens (max 2) at llm:80" becomes "the model call failed". A text without a known
    // beginning, or an empty one, comes back unchanged.
    const Case cases[] = {
        // The provider's answer: its status, never its body.
        {"inference error: provider error: HTTP 400 Bad Request: {\"error\":\"model 'x' not on vllm-gpu:8000\"}",
         "inference error: the model provider answered 400 (request rejected)"},
        {"inference error: provider error: HTTP 400 Bad Request: {\"detail\":\"see http:\\/\\/ollama:11434\"}",
         "inference error: the model provider answered 400 (request rejected)"},
        {"inference error: provider error: HTTP 422 Unprocessable Entity: via LOCALHOST:3128\nand fd12:3456:789a::17",
         "inference error: the model provider answered 422 (request rejected)"},
        {"inference error: provider error: HTTP 502 Bad Gateway: upstream [fe80::1%eth0]:8080 failed",
         "inference error: the model provider answered 502 (bad gateway)"},
        {"inference error: provider error: HTTP 503 Service Unavailable: overloaded",
         "inference error: the model provider answered 503 (unavailable)"},
        {"inference error: provider error: HTTP 500 Internal Server Error: {\"error\":\"overloaded\"}",
         "inference error: the model provider answered 500 (provider failure)"},
        {"inference error: provider error: HTTP 404 Not Found: ", "inference error: the model provider answered 404 (not found)"},
        // The network's words name hosts and ports: none of them passes.
        {"inference error: provider error: HTTP error: Failed to connect to 127.0.0.1 port 8089 after 0 ms: "
         "Couldn't connect to server",
         "inference error: the model provider could not be reached"},
        {"inference error: provider error: HTTP error: Could not resolve host: llm.internal.example",
         "inference error: the model provider could not be reached"},
        {"stream error: provider error: stream error: Recv failure from 10.0.0.5:8080: Connection reset by peer",
         "stream error: the model provider's answer broke off"},
        {"inference error: unknown error: dial tcp 10.0.0.5:8080", "inference error: unknown error"},
        {"inference error: provider error: proxy [fd00::5]:3128 and localhost:11434",
         "inference error: the model provider failed"},
        // What the server says itself stays as it is.
        {"inference error: rate limited", "inference error: rate limited"},
        {"inference error: authentication failed", "inference error: authentication failed"},
        {"inference error: timeout", "inference error: timeout"},
        {"inference error: context too long: 40000 tokens (max 32000)",
         "inference error: context too long: 40000 tokens (max 32000)"},
        {"stream error: provider error: stream error: the server sent nothing for 60 s",
         "stream error: provider error: stream error: the server sent nothing for 60 s"},
        {"inference error: provider error: HTTP error: the server sent nothing for 300 ms",
         "inference error: provider error: HTTP error: the server sent nothing for 300 ms"},
        {"inference error: provider error: HTTP error: the call's time limit has passed",
         "inference error: provider error: HTTP error: the call's time limit has passed"},
        {"stream error: provider error: the stream ended before the answer's finish reason",
         "stream error: provider error: the stream ended before the answer's finish reason"},
        {"stream error: provider error: the answer is not an event stream",
         "stream error: provider error: the answer is not an event stream"},
        {"stream error: provider error: the model provider sent a stream line longer than 1048576 bytes",
         "stream error: provider error: the model provider sent a stream line longer than 1048576 bytes"},
        {"stream error: provider error: stream error: response larger than 1024 bytes",
         "stream error: provider error: stream error: response larger than 1024 bytes"},
        // A server text with more after it is the provider's again.
        {"stream error: provider error: the answer is not an event stream at 10.0.0.5",
         "stream error: the model provider failed"},
        {"inference error: context too long: 1 tokens (max 2) at llm:80", "inference error: the model call failed"},
        // The kernel's own failures.
        {"Достигнут лимит в 100 циклов поиска. Пожалуйста, начните новый диалог.",
         "Достигнут лимит в 100 циклов поиска. Пожалуйста, начните новый диалог."},
        {"", ""},
    };
    // A mismatch does not stop the loop, and the input is printed because the rows have no label.
    for (const auto& c : cases) EXPECT_EQ(shown_failure(c.text), c.shown) << c.text;
}

// The forms an address takes in a provider's error: not one reaches the
// user, whatever the failure says around it.
TEST(ShownFailure, NoAddressOfTheOperatorPasses) {
    // The forms differ on purpose: host with port, slashes escaped as in a JSON body, capitals,
    // IPv6 with and without brackets or a zone, a bare IPv4 address, a bare host name and a full
    // URL. A rule that looked for a port or a scheme would miss some of them.
    const char* addresses[] = {"vllm-gpu:8000", "http:\\/\\/ollama:11434", "LOCALHOST:3128", "fd12:3456:789a::17",
                               "[fe80::1%eth0]:8080", "10.0.0.5", "llm.internal", "https://gpu-3.corp.example:8443/v1"};
    // Each beginning leads to a different answer: a status, an unreachable provider, a broken
    // stream, an unknown error and, for the last one, a provider failure of no known kind.
    const char* forms[] = {"inference error: provider error: HTTP 400 Bad Request: ",
                           "inference error: provider error: HTTP error: Failed to connect to ",
                           "stream error: provider error: stream error: reset by ",
                           "inference error: unknown error: ", "stream error: provider error: "};
    // Pairs each beginning with each address, since an address must vanish whichever answer is
    // chosen. With "vllm-gpu:8000" after the first beginning, the user reads only that the
    // provider answered 400.
    for (const char* form : forms) {
        for (const char* address : addresses) {
            // One side has to be a `std::string`, because two C string pointers cannot be added.
            const std::string shown = shown_failure(std::string(form) + address);
            EXPECT_EQ(shown.find(address), std::string::npos) << form << address;
            // An empty text would also contain no address, so the check above would pass while the
            // user was told nothing.
            EXPECT_FALSE(shown.empty());
        }
    }
}
