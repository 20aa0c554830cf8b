#pragma once
// Agent answers (Markdown) as Telegram HTML messages: the few elements the
// Bot API's HTML mode knows, packed into messages of at most 3900 bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brenlow::telegram {

// "&", "<", ">" as entities (text and code).
std::string escape_text(std::string_view text);
// "&", the double quote, "<", ">" as entities, line breaks dropped (link
// destinations and image sources).
std::string escape_attr(std::string_view text);

}  // namespace brenlow::telegram

namespace brenlow::telegram {

// The most bytes a message holds when packed; a longer block is cut at line ends.
inline constexpr std::size_t kMessageLimit = 3900;
// The most code text in one re-wrapped "<pre>" piece of a cut code block.
inline constexpr std::size_t kCodePieceLimit = 3888;

// The Markdown text as the ordered list of message texts to send; empty when
// nothing in it renders to text. No message is only tags and white space:
// an empty code block gives none. Never fails.
std::vector<std::string> split_html_message(std::string_view markdown);

}  // namespace brenlow::telegram
