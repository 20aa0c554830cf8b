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

// The most bytes a message holds when blocks and lines are packed into it.
inline constexpr std::size_t kMessageLimit = 3900;
// The longest text Telegram takes in a message: UTF-16 code units of the
// text shown, once the HTML's tags and entities are parsed.
inline constexpr std::size_t kTextLimit = 4096;

// The Markdown text as the ordered list of message texts to send; empty when
// nothing in it renders to text. Blocks are packed into messages of at most
// kMessageLimit bytes; a longer block is cut at line ends, and a line that
// is longer than Telegram takes (kTextLimit) after sentences, then at white
// space, then between characters, never inside a character, a tag or an
// entity. An element open at a cut is closed before it and opened again
// after it, so every message is complete HTML. No message is only tags and
// white space: an empty code block gives none. Never fails.
std::vector<std::string> split_html_message(std::string_view markdown);

}  // namespace brenlow::telegram
