/*
 * Replaces each {{question}} in a text in a single pass; the inserted question is not scanned
 * again, so a placeholder inside it stays as plain text.
 */
#include "corvane/hooks/template_text.hpp"

namespace corvane::hooks {

std::string fill_question(std::string_view text, std::string_view question) {
    static constexpr std::string_view kPlaceholder = "{{question}}";
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t at = text.find(kPlaceholder, pos);
        if (at == std::string_view::npos) break;
        out.append(text.substr(pos, at - pos));
        out.append(question);
        pos = at + kPlaceholder.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace corvane::hooks
