// libFuzzer target: arbitrary bytes as what a model sends, read the way a
// turn reads it. The first byte sets the size of the pieces the body
// arrives in (1 to 64 bytes, its low six bits) and the stream's line limit
// (its high two bits: 64 bytes, 1 KiB, 64 KiB or the default); the rest is
// the body. Each tool call the stream hands on has its arguments read as the
// turn reads them, and so has the whole body: a value read nests within the
// bound of outside JSON and survives copying, comparing, the writers and
// being read back; a refusal is for nesting past the bound, which the text
// then has. A run of bytes without a line end longer than the limit stops
// the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "corvane/kernel/tool_arguments.hpp"
#include "corvane/provider/openai_stream.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/json_write.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The arguments read as a turn reads them, and what is done with the value after.
void read_arguments(std::string_view text) {
    auto read = corvane::read_tool_arguments(text);
    if (!read) {
        require(corvane::json_text_nesting(text) > corvane::kMaxJsonDepth);
        return;
    }
    const corvane::Json& value = *read;
    require(corvane::json_nesting(value) <= corvane::kMaxJsonDepth);
    const corvane::Json copy = value;  // the library copies recursively
    require(copy == value);
    const std::string text_form = corvane::to_json_text(copy);
    std::string direct;
    corvane::util::append_json_value(direct, copy);
    require(direct == text_form);
    std::string sorted;
    corvane::util::append_json_value(sorted, copy, true);
    require(sorted.size() == text_form.size());
    // The library's own writer recurses; it follows whatever was read.
    require(copy.dump(-1, ' ', false, corvane::Json::error_handler_t::replace) == text_form);
    auto back = corvane::read_json(text_form);
    require(back.ok());
    require(corvane::to_json_text(*back) == text_form);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + (data[0] & 0x3F);
    constexpr std::uint64_t kLimits[] = {64, 1024, 65536, corvane::config::kDefaultStreamLineBytes};
    const std::uint64_t limit = kLimits[data[0] >> 6];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

    bool ended = false;
    std::size_t after_end = 0;
    corvane::openai::StreamReader reader(
        [&](corvane::StreamItem item) {
            if (ended) ++after_end;
            if (std::holds_alternative<corvane::InferenceError>(item)) {
                ended = true;
                return;
            }
            const auto& event = std::get<corvane::StreamEvent>(item);
            if (const auto* call = std::get_if<corvane::stream_event::ToolCall>(&event)) {
                read_arguments(call->call.arguments);
            } else if (!std::holds_alternative<corvane::stream_event::Token>(event)) {
                ended = true;
            }
        },
        corvane::openai::ReaderOptions{limit});
    std::size_t run = 0;  // bytes since the last line feed
    bool past_limit = false;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string_view part = body.substr(at, piece);
        if (!reader.stopped())
            for (char c : part) {
                run = c == '\n' || c == '\r' ? 0 : run + 1;
                if (run > limit) past_limit = true;
            }
        reader.feed(part);
    }
    // A line longer than the limit stops the reader (it may have stopped at the answer's end before).
    if (past_limit) require(reader.stopped());
    reader.end();
    require(reader.stopped());
    reader.fail("again");
    require(after_end == 0);

    read_arguments(body);
    return 0;
}
