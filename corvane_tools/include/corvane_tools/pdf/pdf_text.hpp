#pragma once
// The text of a PDF document and the pages of characters the PDF tool cuts
// it into.
#include <cstdint>
#include <string>
#include <string_view>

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

// The plain text of every page of the document held in `bytes`, in page order.
Result<std::string, PdfFailure> extract_text(std::string_view bytes);

// Lines trimmed of Unicode white space, empty ones dropped, joined by line
// feeds (CR LF counts as one break).
std::string normalise_text(std::string_view text);

// Pages of `chars_per_page` characters (at least one page).
std::uint64_t page_count(std::uint64_t total_chars, std::uint64_t chars_per_page);
// The characters of page `page` (from 1) of valid UTF-8 `text`.
std::string_view page_text(std::string_view text, std::uint64_t page, std::uint64_t chars_per_page);

}  // namespace corvane::tools::pdf_tool
