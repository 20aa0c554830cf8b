#pragma once
// Result blocks of one finished tool call, for the chat front-ends: the
// tool's display payload, or its `ui` templates, or its text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/api/block.hpp"
#include "corvane/jinja/context.hpp"
#include "corvane/jinja/environment.hpp"
#include "corvane/util/json_fwd.hpp"

namespace brenlow::chat {

// The shared template environment of the tool `ui` templates (built once).
const corvane::jinja::Environment& jinja();

// Every "\n" becomes " ↵ ".
std::string flatten_lines(std::string_view text);

// One block; a value that is no valid block becomes a text block.
corvane::api::Block block_from_value(const corvane::Json& value);

// A value whose strings are templates, rendered and retyped.
corvane::Result<corvane::Json, corvane::jinja::Error> render_value(const corvane::Json& value,
                                                                 const corvane::jinja::Context& context);

// Never fails: every problem falls through to the next rule or to the text.
std::vector<corvane::api::Block> render_tool_output(const corvane::Json* ui, std::string_view content, bool success,
                                                    std::optional<corvane::Json> visual);

}  // namespace brenlow::chat
