#include "state.hpp"

namespace brenlow::startup {

namespace {

// Pads with blanks to `width` characters; a longer text stays whole.
std::string pad(const std::string& text, std::size_t width) {
    std::size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

}  // namespace

std::vector<std::string> endpoint_banner(const std::string& bind) {
    return {
        "╔══════════════════════════════════════════════╗",
        "║  Corvane HTTP API                           ║",
        "║  Listening on http://" + pad(bind, 23) + "║",
        "║                                              ║",
        "║  Endpoints:                                  ║",
        "║    GET  /          Admin Console             ║",
        "║    GET  /sessions   Sessions Admin           ║",
        "║    GET  /budgets    Budgets Admin            ║",
        "║    GET  /dashboard  System Dashboard         ║",
        "║    GET  /widget    Embeddable Chat Widget    ║",
        "║    GET  /widget.js Widget Loader Script      ║",
        "║    GET  /health                              ║",
        "║    GET  /v1/models                           ║",
        "║    GET  /v1/agents                           ║",
        "║    POST /v1/agents                           ║",
        "║    DELETE /v1/agents/:pid                    ║",
        "║    GET  /v1/templates                        ║",
        "║    GET  /v1/budgets                          ║",
        "║    GET  /v1/sessions                        ║",
        "║    GET  /v1/sessions/:session_id            ║",
        "║    POST /v1/chat/completions                 ║",
        "║                                              ║",
        "║  Embed widget:                               ║",
        "║    <script src=http://" + bind + "/widget.js></script> ║",
        "╚══════════════════════════════════════════════╝",
    };
}

}  // namespace brenlow::startup
