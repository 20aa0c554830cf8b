#include "brenlow/telegram/mime.hpp"

#include <array>
#include <string>
#include <utility>

namespace brenlow::telegram {

std::optional<std::string_view> mime_for_file(std::string_view file_name) {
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
    const std::size_t dot = file_name.rfind('.');
    std::string extension(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return type;
    return std::nullopt;
}

}  // namespace brenlow::telegram
