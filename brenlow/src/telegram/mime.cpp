/*
 * Finds a file's MIME type by handing its name to the shared file tool.
 */
#include "brenlow/telegram/mime.hpp"

#include "corvane_tools/file/file_tool.hpp"

namespace brenlow::telegram {

std::optional<std::string_view> mime_for_file(std::string_view file_name) {
    return corvane::tools::file_tool::known_mime_type(file_name);
}

}  // namespace brenlow::telegram
