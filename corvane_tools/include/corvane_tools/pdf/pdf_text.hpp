#pragma once
// The text of a PDF document, read page by page within limits of pages,
// letters and time, and the pages of characters the PDF tool cuts it into.
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/platform/clock_types.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::pdf_tool {

struct PdfFailure {
    enum class Kind : std::uint8_t {
        extraction,  // the document could not be read
        fault,       // the extractor could not go on (an encrypted document)
    };
    Kind kind = Kind::extraction;
    std::string message;
};

// How far one extraction goes. Each is checked before the text grows past
// it: a page is read only while fewer than `max_pages` are read, the text
// is never held beyond `max_text_bytes`, and no page is begun once
// `deadline` has passed (the page under way ends first).
struct ExtractLimits {
    std::uint64_t max_pages = UINT64_MAX;
    std::uint64_t max_text_bytes = UINT64_MAX;
    platform::MonoInstant deadline = platform::MonoInstant::max();
};

// Why the text stops before the document's end.
enum class TextCut : std::uint8_t { none, pages, letters, time };

struct ExtractedText {
    std::string text;  // normalised (normalise_text), at most `max_text_bytes`
    std::uint64_t document_pages = 0;
    std::uint64_t pages_read = 0;  // the page the cut fell in counts as read
    TextCut cut = TextCut::none;
};

// The normalised text of the pages of the document held in `bytes`, in
// page order, up to the limits.
Result<ExtractedText, PdfFailure> extract_text(std::string_view bytes, const ExtractLimits& limits = {});

// Lines trimmed of Unicode white space, empty ones dropped, joined by line
// feeds (CR LF counts as one break).
std::string normalise_text(std::string_view text);

// Pages of `chars_per_page` characters (at least one page).
std::uint64_t page_count(std::uint64_t total_chars, std::uint64_t chars_per_page);
// The characters of page `page` (from 1) of valid UTF-8 `text`.
std::string_view page_text(std::string_view text, std::uint64_t page, std::uint64_t chars_per_page);

}  // namespace corvane::tools::pdf_tool
