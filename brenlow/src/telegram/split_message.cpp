// Markdown answer → Telegram HTML messages of bounded size.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm.h>

#include "brenlow/markdown/gfm.hpp"
#include "brenlow/telegram/markdown.hpp"
#include "corvane/util/text.hpp"
#include "telegram/tg_markdown.hpp"

namespace brenlow::telegram {
namespace {

// Lines end at "\n" or "\r\n"; a final line ending adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// An over-long code block as complete "<pre>" pieces of at most kCodePieceLimit code bytes.
void cut_code(std::string_view block, std::vector<std::string>& pieces) {
    constexpr std::string_view open = "<pre>", close = "</pre>";
    std::string_view code = block.substr(open.size());
    if (code.ends_with(close)) code.remove_suffix(close.size());
    std::string chunk;
    auto emit = [&] { pieces.push_back(std::string(open).append(chunk).append(close)); };
    for (std::string_view line : lines_of(code)) {
        if (!chunk.empty() && chunk.size() + 1 + line.size() > kCodePieceLimit) {
            emit();
            chunk.clear();
        }
        if (!chunk.empty()) chunk += '\n';
        chunk += line;
    }
    if (!chunk.empty()) emit();
}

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

std::vector<std::string> cut_block(const std::string& block) {
    std::vector<std::string> pieces;
    if (block.size() <= kMessageLimit)
        pieces.push_back(block);
    else if (block.starts_with("<pre>"))
        cut_code(block, pieces);
    else
        for (std::string_view line : lines_of(block)) pieces.emplace_back(line);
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
