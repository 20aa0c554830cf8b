// The archive tool's page reading: "lookup", "outline" and "read_chunks".
#include <fmt/format.h>

#include "corvane/util/text.hpp"
#include "corvane/util/unicode.hpp"
#include "corvane_tools/archive/archive_search.hpp"
#include "corvane_tools/archive/archive_tool.hpp"

namespace corvane::tools::archive_tool {
namespace {

using archive::ArchiveDoc;

constexpr std::size_t kPreviewChars = 80;
constexpr const char* kNotFound = "Document not found in archive.";

// A non-empty text argument.
std::optional<std::string> url_arg(const Json& args) {
    // A missing, empty or non-string url gives the same empty result, which the callers turn into
    // the "required" error.
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("url");
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// A non-negative JSON integer argument (above 2^32 it selects like the largest chunk number).
std::optional<std::uint64_t> count_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    // The unsigned form is read first because is_number_integer() holds for it too, and a large
    // unsigned value read as signed could turn negative. Negative numbers, fractions and strings
    // count as if the argument were absent.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

Json input_of(const Json& args) { return args; }

// The blank line goes between chunks only, so a single chunk comes back exactly as stored.
std::string joined_body(const std::vector<ArchiveDoc>& chunks) {
    std::string body;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) body += "\n\n";
        body += chunks[i].text;
    }
    return body;
}

// Counts characters, not bytes, and leaves out the separators that joined_body adds: two chunks of
// 10 characters total 20 here, while their joined body has 22.
std::uint64_t total_chars(const std::vector<ArchiveDoc>& chunks) {
    std::uint64_t n = 0;
    for (const auto& c : chunks) n += util::utf8_length(c.text);
    return n;
}

ToolResult url_required() { return ToolResult::failure("Error: 'url' is required"); }

}  // namespace

// Returns the first line that has a character other than Unicode white space, cut to kPreviewChars
// characters. Leading blanks of that line are kept, and text with no such line gives an empty
// string.
std::string chunk_preview(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A carriage return is dropped only as part of a line ending; on a last line without a
        // newline it stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool blank = true;
        std::size_t chars = 0, cut = line.size();
        for (std::size_t i = 0; i < line.size();) {
            char32_t c = 0;
            const std::size_t len = util::decode_utf8_at(line, i, c);
            if (!util::is_unicode_space(c)) blank = false;
            // Remembers the byte offset just past the 80th character, so the cut below cannot
            // split a multi-byte character.
            if (++chars == kPreviewChars) cut = i + len;
            i += len;
        }
        if (!blank) {
            // A line of exactly 80 characters comes back whole; one of 81 becomes its first 80 and
            // an ellipsis.
            if (chars <= kPreviewChars) return std::string(line);
            return std::string(line.substr(0, cut)) + "…";
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

Json outline_entries(const std::vector<ArchiveDoc>& chunks) {
    Json list = Json::array();
    for (const auto& c : chunks)
        list.push_back(Json{{"chars", util::utf8_length(c.text)}, {"chunk", c.chunk}, {"preview", chunk_preview(c.text)}});
    return list;
}

// Returns a whole page, its chunks joined into one body. The url is checked before the index is
// opened, so a bad call fails without touching the archive.
ToolResult lookup(const ArchiveTool& tool, const Json& args) {
    auto url = url_arg(args);
    if (!url) return url_required();
    auto reader = index_or_error(tool.path);
    if (!reader) return reader.error();
    const archive::ArchiveReader& index = **reader;

    std::string page = *url;
    if (!archive::find_by_url(index, *url)) {
        // With no exact match, the part after the last slash becomes a search text: for
        // "/docs/intro" that is "intro". A url with no slash, or with nothing after the last one,
        // has no such part and is not found.
        const auto slash = url->rfind('/');
        if (slash == std::string::npos || slash + 1 == url->size()) return ToolResult::failure(kNotFound);
        const std::string piece = url->substr(slash + 1);
        bool found = false;
        for (const auto& hit : archive::search(index, piece, 5)) {
            // A search hit may match by its text alone, so its url must also contain the piece.
            // The first of up to five hits that does is taken, and its url replaces the requested
            // one in the result.
            if (hit.url.find(piece) != std::string::npos) {
                page = hit.url;
                found = true;
                break;
            }
        }
        if (!found) return ToolResult::failure(kNotFound);
    }
    const std::vector<ArchiveDoc> chunks = archive::chunks_by_url(index, page);
    // The code below reads chunks.front() for the title and metadata, so an empty list has to end
    // here.
    if (chunks.empty()) return ToolResult::failure(kNotFound);

    const std::uint64_t total = total_chars(chunks);
    std::string body = joined_body(chunks);
    // A limit that is absent, zero or not a non-negative integer means the full body.
    if (auto max_chars = count_arg(args, "max_chars"); max_chars && *max_chars > 0) {
        if (util::utf8_length(body) > *max_chars) {
            // The limit is below the body's length at this point, so the cast to std::size_t loses
            // nothing. The notice is added after the cut and makes the text longer than the limit.
            body = std::string(util::utf8_prefix(body, static_cast<std::size_t>(*max_chars)));
            body += fmt::format("\n\n[TRUNCATED: showing first {} of {} chars. Use ostrel_read_chunks to read more.]",
                                *max_chars, total);
        }
    }
    // The first chunk's metadata and title stand for the whole page; without metadata the value is
    // null.
    const Json meta = chunks.front().meta.value_or(Json(nullptr));
    Json result{{"meta", meta},
                {"title", chunks.front().title},
                {"total_chars", total},
                {"total_chunks", chunks.size()},
                {"url", page}};
    // With an output setting the body stays out of the plain result, but the context below carries
    // it in both cases.
    if (!tool.config.output) result["body"] = body;
    const Json context{{"input", input_of(args)}, {"url", page},   {"title", chunks.front().title},
                       {"body", body},            {"total_chunks", chunks.size()},
                       {"total_chars", total},    {"meta", meta}};
    return ToolResult::ok(render_output(tool, result, context));
}

// Describes a page without its text: size, number and preview for each chunk. Unlike lookup, it
// takes the url exactly as given and searches for no near match.
ToolResult outline(const ArchiveTool& tool, const Json& args) {
    auto url = url_arg(args);
    if (!url) return url_required();
    auto reader = index_or_error(tool.path);
    if (!reader) return reader.error();
    const std::vector<ArchiveDoc> chunks = archive::chunks_by_url(**reader, *url);
    if (chunks.empty()) return ToolResult::failure("No chunks found for URL: " + *url);
    const Json entries = outline_entries(chunks);
    const std::uint64_t total = total_chars(chunks);
    const Json result{{"chunks", entries},
                      {"title", chunks.front().title},
                      {"total_chars", total},
                      {"total_chunks", chunks.size()},
                      {"url", *url}};
    const Json context{{"input", input_of(args)},        {"url", *url},          {"title", chunks.front().title},
                       {"total_chunks", chunks.size()}, {"total_chars", total}, {"chunks", entries}};
    return ToolResult::ok(render_output(tool, result, context));
}

ToolResult read_chunks(const ArchiveTool& tool, const Json& args) {
    const auto start = count_arg(args, "start_chunk");
    const auto end = count_arg(args, "end_chunk");
    auto url = url_arg(args);
    if (!url) return url_required();
    auto reader = index_or_error(tool.path);
    if (!reader) return reader.error();

    // Chunk numbers are 32-bit: a start above them selects nothing, an end
    // at or above them selects up to the last chunk.
    constexpr std::uint64_t kTop = 0xFFFFFFFFull;
    std::vector<ArchiveDoc> chunks;
    // A start above the 32-bit range leaves the list empty, so the call ends in the "No chunks
    // found" error instead of wrapping to a low chunk number.
    if (!start || *start <= kTop) {
        std::optional<std::uint32_t> from = start ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*start))
                                                  : std::nullopt;
        std::optional<std::uint32_t> to;
        // The requested end is inclusive, so one more is passed on: an end of 5 becomes 6. For
        // kTop the sum would wrap to 0 in 32 bits, hence the strict comparison and no upper bound
        // from there on.
        if (end && *end < kTop) to = static_cast<std::uint32_t>(*end + 1);
        chunks = archive::chunks_by_url(**reader, *url, from, to);
    }
    if (chunks.empty()) return ToolResult::failure("No chunks found for URL: " + *url);
    const std::string body = joined_body(chunks);
    // The range names the chunks really read, not those asked for: a request for 3 to 99 on a page
    // whose last chunk is 7 of 8 reports "3-7 of 8".
    const std::string range =
        fmt::format("{}-{} of {}", chunks.front().chunk, chunks.back().chunk, chunks.front().chunks);
    Json result{{"chunk_range", range}, {"title", chunks.front().title}, {"url", *url}};
    if (!tool.config.output) result["body"] = body;
    const Json context{{"input", input_of(args)}, {"url", *url},         {"title", chunks.front().title},
                       {"chunk_range", range},    {"body", body}};
    return ToolResult::ok(render_output(tool, result, context));
}

}  // namespace corvane::tools::archive_tool
