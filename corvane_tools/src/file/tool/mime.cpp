/*
 * Finds the MIME type that belongs to a file name's extension by scanning a small constant table.
 * One function reports an unlisted extension as empty, and the other wraps it and answers with a
 * generic binary type instead.
 */
#include <array>
#include <utility>

#include "corvane_tools/file/file_tool.hpp"

namespace corvane::tools::file_tool {

std::optional<std::string_view> known_mime_type(std::string_view name) {
    // The size must equal the number of rows: spare slots would hold empty pairs, and a name
    // ending in a dot, whose extension is empty, would match one.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
        {"md", "text/markdown"},
        {"markdown", "text/markdown"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    }};
    const auto dot = name.rfind('.');
    // A name without a dot counts as the extension itself, so "PNG" and "photo.PNG" both become
    // "png".
    std::string ext(dot == std::string_view::npos ? name : name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, mime] : kTypes)
        if (e == ext) return mime;
    return std::nullopt;
}

std::string mime_for_extension(std::string_view name) {
    return std::string(known_mime_type(name).value_or("application/octet-stream"));
}

}  // namespace corvane::tools::file_tool
