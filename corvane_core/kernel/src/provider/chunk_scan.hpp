#pragma once
// Reading the common chunk of a streamed answer without building a JSON
// value: an object whose first choice carries a delta with at most a piece
// of text, a piece of a refusal or of reasoning, and perhaps a finish
// reason, and the usage figures (the counts that are plain non-negative
// integers); null usage, tool calls and refusal members are passed over.
// Anything else (tool calls, an error, an escape JSON does not allow, a
// number it does not know for sure, a usage that is neither an object nor
// null, duplicate members it cares about) is left to the general JSON
// reader, which then decides, so the outcome is always the one that reader
// gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::openai {

// The counts of a "usage" object that the answer's usage is made of, each
// the low 32 bits of a non-negative integer, or nothing when the member is
// absent or is no such integer.
struct UsageFigures {
    std::optional<std::uint32_t> prompt_tokens;
    std::optional<std::uint32_t> completion_tokens;
    std::optional<std::uint32_t> details_cached_tokens;  // "prompt_tokens_details"."cached_tokens"
    std::optional<std::uint32_t> prompt_cache_hit_tokens;
    std::optional<std::uint32_t> cached_tokens;
};

struct SimpleChunk {
    bool has_delta = false;  // the first choice has a "delta" object
    std::string content;     // its "content" text (empty when absent or null)
    std::string refusal;     // its "refusal" text (empty when absent or null)
    std::size_t reasoning_bytes = 0;  // the bytes of its "reasoning_content" or "reasoning" text
    std::optional<std::string> finish_reason;
    std::optional<UsageFigures> usage;  // the chunk's "usage" object, when it has one
};

// The chunk of `json` (the text after "data: "), or nothing when the general
// reader must read it.
std::optional<SimpleChunk> scan_simple_chunk(std::string_view json);
// The same read into `out`, whose texts keep their room; false when the
// general reader must read it (`out` is then as it may be).
bool scan_simple_chunk(std::string_view json, SimpleChunk& out);

}  // namespace corvane::openai
