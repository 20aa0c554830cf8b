// libFuzzer target: arbitrary bytes as a streamed chat-completions answer.
// The first byte sets the size of the pieces the body arrives in (1 to 64
// bytes), the rest is the body. Every answer ends in exactly one last item (a
// finish or the failure that follows the body), nothing comes after it, and
// every text handed on is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/provider/openai_stream.hpp"
#include "corvane/util/utf8.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    bool ended = false;
    std::size_t after_end = 0;
    corvane::openai::StreamReader reader([&](corvane::StreamItem item) {
        if (ended) ++after_end;
        if (std::holds_alternative<corvane::InferenceError>(item)) {
            ended = true;
            return;
        }
        const auto& event = std::get<corvane::StreamEvent>(item);
        if (const auto* token = std::get_if<corvane::stream_event::Token>(&event)) {
            require(!token->text.empty());
            require(corvane::util::is_valid_utf8(token->text));
        } else if (const auto* call = std::get_if<corvane::stream_event::ToolCall>(&event)) {
            require(corvane::util::is_valid_utf8(call->call.id));
            require(corvane::util::is_valid_utf8(call->call.name));
            require(corvane::util::is_valid_utf8(call->call.arguments));
        } else {
            ended = true;
        }
    });
    for (std::size_t at = 0; at < body.size(); at += piece) reader.feed(body.substr(at, piece));
    if (data[0] & 0x80) {
        // The body ends: an answer still open becomes an error, a whole one stays as it is.
        reader.end();
        require(reader.stopped());
    } else {
        reader.fail("connection reset");
        require(ended && reader.stopped());
    }
    // Nothing comes after the end, however often it is told.
    reader.end();
    reader.fail("again");
    require(after_end == 0);

    require(corvane::util::is_valid_utf8(corvane::util::sanitize_utf8(body)));
    return 0;
}
