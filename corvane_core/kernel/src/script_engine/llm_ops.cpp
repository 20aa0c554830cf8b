// Model host operations: one model call of the calling process.
#include <algorithm>
#include <string_view>

#include "corvane/script_engine/host.hpp"
#include "corvane/script_engine/run_io.hpp"
#include "corvane/util/json_parse.hpp"

namespace corvane::script_engine {
namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// " at line L column C" of the byte at 1-based offset `byte` (column 0 when
// nothing of the line was read).
std::string json_position(std::string_view text, std::size_t byte) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The reader's description of why `text` is not one JSON document, with the
// line and column: "expected value", "trailing characters", "EOF while
// parsing a value", else the reader's own words.
std::string json_syntax_error(std::string_view text, const JsonTextError& e) {
    if (e.too_deep) return e.message;
    if (std::all_of(text.begin(), text.end(), json_space))
        return "EOF while parsing a value" + json_position(text, text.size());
    const std::string& what = e.message;
    std::string description;
    if (what.find("unexpected end of input") != std::string::npos) {
        return "EOF while parsing a value" + json_position(text, text.size());
    } else if (what.find("expected end of input") != std::string::npos) {
        description = "trailing characters";
    } else if (what.find("while parsing value") != std::string::npos) {
        description = "expected value";
    } else {
        const auto colon = what.find(": ");
        description = colon == std::string::npos ? what : what.substr(colon + 2);
    }
    return description + json_position(text, e.byte);
}

}  // namespace

HostResult<std::string> host_llm(const ScriptCallContext& ctx, StructuredLlmRequest request) {
    if (!ctx.model || !ctx.model->kernel) return Err{std::string("llm: no LLM service attached to this script call")};
    auto kernel = ctx.model->kernel;
    const Pid caller = ctx.model->pid;
    return run_io<std::string>([&]() { return kernel->structured_llm(caller, std::move(request)); });
}

HostResult<Json> host_llm_json(const ScriptCallContext& ctx, StructuredLlmRequest request) {
    auto answer = host_llm(ctx, std::move(request));
    if (!answer.ok()) return Err{answer.error()};
    auto value = read_json(*answer);
    if (!value) return Err{"llm_json: response is not valid JSON: " + json_syntax_error(*answer, value.error())};
    return std::move(*value);
}

}  // namespace corvane::script_engine
