#pragma once
// The block and inline renderers behind split_html_message, over cmark-gfm's
// document tree.
#include <optional>
#include <string>

#include <cmark-gfm.h>

namespace brenlow::telegram {

// One block's Telegram HTML without trailing white space; nothing when empty.
std::optional<std::string> markdown_to_telegram_html(cmark_node* block);

// Appends the rendering of the node's children, in order.
void render_inlines(cmark_node* node, std::string& out);

}  // namespace brenlow::telegram
