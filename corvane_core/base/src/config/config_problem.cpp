#include "corvane/config/config_problem.hpp"

namespace corvane::config {

std::uint64_t line_in(std::string_view error_text) {
    constexpr std::string_view marker = " at line ";
    const std::size_t at = error_text.find(marker);
    if (at == std::string_view::npos) return 0;
    std::uint64_t line = 0;
    for (std::size_t i = at + marker.size(); i < error_text.size(); ++i) {
        const char c = error_text[i];
        if (c < '0' || c > '9') break;
        line = line * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return line;
}

}  // namespace corvane::config
