// Markdown answer → Telegram HTML messages of bounded size.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm.h>

#include "brenlow/channels/cut_text.hpp"
#include "brenlow/markdown/gfm.hpp"
#include "brenlow/telegram/markdown.hpp"
#include "corvane/util/text.hpp"
#include "telegram/tg_markdown.hpp"

namespace brenlow::telegram {
namespace {

// Whether an HTML piece shows nothing: tags and white space only, such as
// the "<pre></pre>" of an empty code block. Telegram refuses such a text.
bool shows_nothing(std::string_view html) {
    std::string text;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') in_tag = true;
        else if (c == '>' && in_tag) in_tag = false;
        else if (!in_tag) text += c;
    }
    return corvane::util::is_blank(text);
}

// A rendered block as pieces: whole when it has at most kMessageLimit
// bytes, else cut at line ends into pieces of at most that many; a line
// longer than that stays whole while Telegram takes it, else it is cut
// after sentences, then at white space, then between characters into
// pieces Telegram takes. Elements open at a cut (a code block's "<pre>"
// among them) are closed in front of it and opened again after it.
std::vector<std::string> cut_block(const std::string& block) {
    using channels::CutRules;
    std::vector<std::string> pieces;
    for (const std::string& lines : channels::cut_text(block, CutRules{kMessageLimit, CutRules::Measure::Bytes, true, true}))
        for (std::string& piece : channels::cut_text(lines, CutRules{kTextLimit, CutRules::Measure::Utf16, true}))
            pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

std::vector<std::string> split_html_message(std::string_view markdown) {
    markdown::GfmDocument document(markdown);
    std::vector<std::string> messages;
    std::string current;
    if (!document.root()) return messages;
    for (cmark_node* block = cmark_node_first_child(document.root()); block; block = cmark_node_next(block)) {
        auto rendered = telegram::markdown_to_telegram_html(block);
        if (!rendered) continue;
        for (std::string& piece : cut_block(*rendered)) {
            if (shows_nothing(piece)) continue;
            if (current.empty()) {
                current = std::move(piece);
            } else if (current.size() + 1 + piece.size() > kMessageLimit) {
                messages.push_back(std::move(current));
                current = std::move(piece);
            } else {
                current.append("\n").append(piece);
            }
        }
    }
    if (!shows_nothing(current)) messages.push_back(std::move(current));
    return messages;
}

}  // namespace brenlow::telegram
