#pragma once
// Reading the common chunk of a streamed answer without building a JSON
// value: an object whose first choice carries a delta with at most a piece
// of text, a piece of a refusal or of reasoning, and perhaps a finish
// reason; null usage, tool calls and refusal members are passed over.
// Anything else (usage figures, tool calls, an error, an escape it does not
// decode, a number it does not know for sure, duplicate members it cares
// about) is left to the general JSON reader, which then decides, so the
// outcome is always the one that reader gives.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::openai {

struct SimpleChunk {
    bool has_delta = false;  // the first choice has a "delta" object
    std::string content;     // its "content" text (empty when absent or null)
    std::string refusal;     // its "refusal" text (empty when absent or null)
    std::size_t reasoning_bytes = 0;  // the bytes of its "reasoning_content" or "reasoning" text
    std::optional<std::string> finish_reason;
};

// The chunk of `json` (the text after "data: "), or nothing when the general
// reader must read it.
std::optional<SimpleChunk> scan_simple_chunk(std::string_view json);

}  // namespace corvane::openai
