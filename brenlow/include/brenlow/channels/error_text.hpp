#pragma once
// What an end user is shown of a turn's failure. A provider's error names
// where the operator runs it ("Failed to connect to 10.0.0.5 port 8089",
// a URL, "llm.internal:8080"); the log keeps the whole text, a chat user or a
// channel's user gets it with those addresses hidden.
#include <string>
#include <string_view>

namespace brenlow::channels {

// Stands where an address was.
inline constexpr std::string_view kHiddenAddress = "(address hidden)";

// The text with every URL, "host:port", "<host> port <n>", the name after
// "resolve host" and every IPv4 address replaced by kHiddenAddress.
std::string without_addresses(std::string_view text);

}  // namespace brenlow::channels
