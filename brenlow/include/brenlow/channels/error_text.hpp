#pragma once
// What an end user is shown of a turn's failure. A provider's error carries
// the provider's own text and names where the operator runs it ("Failed to
// connect to 10.0.0.5 port 8089", a URL in an error body, "vllm-gpu:8000"):
// the log and administrators keep the whole text; a chat user who is no
// administrator, and every Telegram, VK and e-mail user, gets the failure's
// kind and status in the server's own words instead, built from what the
// server recognises, so that no text of the provider or the network passes.
#include <string>
#include <string_view>

namespace brenlow::channels {

// The failure as a non-administrator reads it. A failure of a model call
// ("inference error: …", "stream error: …") is told by its kind alone:
//   "inference error: the model provider answered 400 (request rejected)"
//   "inference error: the model provider could not be reached"
//   "stream error: the model provider's answer broke off"
// and the texts the server writes itself ("rate limited", "authentication
// failed", "context too long: 40000 tokens (max 32000)", "timeout", "the
// server sent nothing for 60 s", "the stream ended before the answer's
// finish reason", …) as they are. Any other failure (the turn's round limit,
// which the kernel words for the user) is the kernel's own and is shown
// whole.
std::string shown_failure(std::string_view message);

}  // namespace brenlow::channels
