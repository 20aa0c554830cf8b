#include "corvane/util/unicode.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace {

// Columns between the two borders of the box.
constexpr std::size_t kInner = 46;

// One line of the box: `text` padded with blanks to the inner width. A longer
// text is written whole and its border moves right.
std::string row(const std::string& text) {
    const auto width = corvane::util::display_width(text);
    return "║" + text + std::string(width >= kInner ? 0 : kInner - width, ' ') + "║";
}

std::string border(const char* left, const char* right) {
    std::string line = left;
    for (std::size_t i = 0; i < kInner; ++i) line += "═";
    return line + right;
}

}  // namespace

std::vector<std::string> endpoint_banner(const std::string& bind) {
    std::vector<std::string> lines = {
        border("╔", "╗"),
        row("  Corvane HTTP API"),
        row("  Listening on http://" + bind),
        row(""),
        row("  Endpoints:"),
        row("    GET  /          Site (web/ of the config)"),
        row("    GET  /sessions   Sessions Admin"),
        row("    GET  /budgets    Budgets Admin"),
        row("    GET  /dashboard  System Dashboard"),
        row("    GET  /widget    Embeddable Chat Widget"),
        row("    GET  /widget.js Widget Loader Script"),
        row("    GET  /health"),
        row("    GET  /metrics"),
        row("    GET  /v1/models"),
        row("    GET  /v1/agents"),
        row("    POST /v1/agents"),
        row("    DELETE /v1/agents/:pid"),
        row("    GET  /v1/templates"),
        row("    GET  /v1/budgets"),
        row("    GET  /v1/sessions"),
        row("    GET  /v1/sessions/:session_id"),
        row("    POST /v1/chat/completions"),
        row(""),
        row("  Embed widget:"),
    };
    // The embed line goes inside the box when it fits, else right under it.
    const std::string embed = "<script src=http://" + bind + "/widget.js></script>";
    if (corvane::util::display_width(embed) + 4 <= kInner) {
        lines.push_back(row("    " + embed));
        lines.push_back(border("╚", "╝"));
    } else {
        lines.push_back(border("╚", "╝"));
        lines.push_back("  " + embed);
    }
    return lines;
}

}  // namespace brenlow::startup
