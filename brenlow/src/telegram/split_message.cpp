// Markdown answer → Telegram HTML messages of bounded size.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "brenlow/telegram/markdown.hpp"
#include "corvane/util/text.hpp"
#include "telegram/tg_markdown.hpp"

namespace brenlow::telegram {
namespace {

struct ParserFree {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// GitHub Flavored Markdown with exactly tables, strikethrough, task lists and
// extended autolinks; no typographic replacements.
std::unique_ptr<cmark_node, NodeFree> parse(std::string_view markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    return std::unique_ptr<cmark_node, NodeFree>(cmark_parser_finish(parser.get()));
}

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
    auto document = parse(markdown);
    std::vector<std::string> messages;
    std::string current;
    if (!document) return messages;
    for (cmark_node* block = cmark_node_first_child(document.get()); block; block = cmark_node_next(block)) {
        auto rendered = tg_markdown::markdown_to_telegram_html(block);
        if (!rendered) continue;
        for (std::string& piece : cut_block(*rendered)) {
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
    if (!corvane::util::is_blank(current)) messages.push_back(std::move(current));
    return messages;
}

}  // namespace brenlow::telegram
