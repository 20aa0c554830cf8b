#pragma once
// Agent answers (Markdown) as the plain text of VK messages.
#include <string>
#include <string_view>

namespace brenlow::vk {

// The Markdown text as VK plain text, line by line: heading marks, leading
// bullets and rules, "**" and "__" pairs and table separator rows go; a link
// becomes its text followed by its address in parentheses. Blank lines vanish;
// no line has white space at either end. Empty when nothing survives. Never fails.
std::string markdown_to_plain_text(std::string_view markdown);

}  // namespace brenlow::vk
