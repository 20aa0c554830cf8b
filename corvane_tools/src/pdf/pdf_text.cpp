// Text extraction with poppler. Poppler reports what it finds wrong through
// one process-wide callback: it goes to the log, and the messages of a
// failing load become its failure text.
#include "corvane_tools/pdf/pdf_text.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <new>

#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "pdf/log_target.hpp"

namespace corvane::tools::pdf_tool {
namespace {

// The messages poppler reports on this thread while a load runs.
thread_local std::string* poppler_messages = nullptr;

void on_poppler_message(const std::string& message, void*) {
    if (poppler_messages) {
        if (!poppler_messages->empty()) *poppler_messages += "; ";
        *poppler_messages += util::to_utf8_lossy(message);
    }
    log::debug(kLogTarget, "poppler: " + util::to_utf8_lossy(message));
}

void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(on_poppler_message, nullptr); });
}

struct MessageScope {
    std::string messages;
    MessageScope() { poppler_messages = &messages; }
    ~MessageScope() { poppler_messages = nullptr; }
};

std::string utf8_of(const poppler::ustring& text) {
    const poppler::byte_array bytes = text.to_utf8();
    return util::to_utf8_lossy(std::string_view(bytes.data(), bytes.size()));
}

PdfFailure fault() { return {PdfFailure::Kind::fault, {}}; }

// Appends one page's normalised text to `out` (a line feed between pages
// that hold text) without going past `max_bytes`; false when it was cut.
bool append_page(std::string& out, std::string_view page, std::uint64_t max_bytes) {
    const std::string normalised = normalise_text(page);
    if (normalised.empty()) return true;
    const std::size_t separator = out.empty() ? 0 : 1;
    if (out.size() + separator + normalised.size() <= max_bytes) {
        if (separator) out += '\n';
        out += normalised;
        return true;
    }
    if (out.size() + separator < max_bytes) {
        if (separator) out += '\n';
        out += std::string_view(normalised).substr(0, util::utf8_floor(normalised, max_bytes - out.size()));
    }
    return false;
}

}  // namespace

Result<ExtractedText, PdfFailure> extract_text(std::string_view bytes, const ExtractLimits& limits) {
    route_poppler_messages();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        return Err{PdfFailure{PdfFailure::Kind::extraction, "the document is larger than 2 GiB"}};
    try {
        MessageScope scope;
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
        if (!document) {
            std::string message = scope.messages.empty() ? "the document could not be read" : scope.messages;
            return Err{PdfFailure{PdfFailure::Kind::extraction, std::move(message)}};
        }
        // Poppler reads no page of a document it cannot decrypt.
        if (document->is_locked()) return Err{fault()};
        ExtractedText out;
        const int pages = std::max(document->pages(), 0);
        out.document_pages = static_cast<std::uint64_t>(pages);
        // Pages are read one at a time and each is dropped once its text is
        // kept: a document whose pages share one content stream costs what
        // the kept text costs, not what all its pages would expand to.
        for (int i = 0; i < pages; ++i) {
            if (out.pages_read >= limits.max_pages) {
                out.cut = TextCut::pages;
                break;
            }
            if (i > 0 && platform::mono_now() >= limits.deadline) {
                out.cut = TextCut::time;
                break;
            }
            ++out.pages_read;
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) continue;
            const std::string text = utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
            if (!append_page(out.text, text, limits.max_text_bytes)) {
                out.cut = TextCut::letters;
                break;
            }
        }
        return out;
    } catch (const std::exception&) {
        return Err{fault()};
    }
}

std::string normalise_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = util::trim_unicode(text.substr(0, end));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::uint64_t page_count(std::uint64_t total_chars, std::uint64_t chars_per_page) {
    if (total_chars == 0) return 1;
    return total_chars / chars_per_page + (total_chars % chars_per_page != 0 ? 1 : 0);
}

std::string_view page_text(std::string_view text, std::uint64_t page, std::uint64_t chars_per_page) {
    // A page past the end of the address space is past the end of the text.
    if (page == 0 || page - 1 > UINT64_MAX / chars_per_page) return {};
    const std::uint64_t first = (page - 1) * chars_per_page;
    const std::string_view before = util::utf8_prefix(text, first);
    return util::utf8_prefix(text.substr(before.size()), chars_per_page);
}

}  // namespace corvane::tools::pdf_tool
