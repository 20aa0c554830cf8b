// What a chat or channel user is shown of a failure: the provider's
// addresses hidden, everything else as the failure says it.
#include <gtest/gtest.h>

#include "brenlow/channels/error_text.hpp"

using brenlow::channels::without_addresses;

TEST(WithoutAddresses, HidesEveryKindOfAddressAndKeepsTheRest) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"inference error: provider error: HTTP error: Failed to connect to 127.0.0.1 port 8089 after 0 ms: "
         "Couldn't connect to server",
         "inference error: provider error: HTTP error: Failed to connect to (address hidden) after 0 ms: "
         "Couldn't connect to server"},
        {"Failed to connect to llm.internal port 443 after 3 ms", "Failed to connect to (address hidden) after 3 ms"},
        {"Failed to connect to ::1 port 8089", "Failed to connect to (address hidden)"},
        {"Could not resolve host: llm.internal.example", "Could not resolve host: (address hidden)"},
        {"HTTP 502 Bad Gateway: upstream https://gpu-3.corp.example:8443/v1/chat/completions failed",
         "HTTP 502 Bad Gateway: upstream (address hidden) failed"},
        {"dial tcp 10.0.0.5:8080: connection refused", "dial tcp (address hidden): connection refused"},
        {"proxy [fd00::5]:3128 and localhost:11434", "proxy (address hidden) and (address hidden)"},
        {"no route to 192.168.1.20", "no route to (address hidden)"},
        // Nothing that is no address changes.
        {"HTTP 500 Internal Server Error: {\"error\":\"overloaded\",\"retry_after\":3}",
         "HTTP 500 Internal Server Error: {\"error\":\"overloaded\",\"retry_after\":3}"},
        {"context too long: 40000 tokens (max 32000)", "context too long: 40000 tokens (max 32000)"},
        {"version 1.2 at 12:30", "version 1.2 at 12:30"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_addresses(c.text), c.shown) << c.text;
}
