// The built-in index, page and document templates, used when the site
// folder has none of its own.
#include "brenlow/site/site.hpp"

#include "corvane/platform/env.hpp"
#include "corvane/util/json.hpp"

namespace brenlow::site {

namespace {

constexpr std::string_view kDefaultMermaid = "https://cdn.jsdelivr.net/npm/mermaid@11/dist/mermaid.min.js";

constexpr std::string_view kHeadStart =
    "<!DOCTYPE html>\n"
    "<html lang=\"ru\">\n"
    "<head>\n"
    "<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
    "<title>{title}</title>\n"
    "{head}\n"
    "<link rel=\"stylesheet\" href=\"/site/style.css\">\n";

constexpr std::string_view kBodyStart =
    "<body>\n"
    "<a class=\"skip-link\" href=\"#main\">Перейти к содержимому</a>\n"
    "<header>\n"
    "  <div class=\"hero\">\n";

constexpr std::string_view kNavAndMainEnd = "  </div>\n  <nav>\n    {nav_links}\n  </nav>\n</header>\n";

constexpr std::string_view kEnd = "<footer>{footer}</footer>\n</body>\n</html>\n";

// Loads the library only when the page holds a diagram, then draws each
// block in place of its <pre>; a block that fails to draw stays as it is.
std::string diagram_script(std::string_view mermaid) {
    std::string url = corvane::Json(std::string(mermaid)).dump();
    std::string safe;
    for (char c : url) {
        if (c == '<') safe += "\\u003c";
        else safe += c;
    }
    return "<script>\n"
           "window.addEventListener('load', function () {\n"
           "  var blocks = Array.prototype.slice.call(document.querySelectorAll('pre code.language-mermaid'));\n"
           "  if (blocks.length === 0) return;\n"
           "  var script = document.createElement('script');\n"
           "  script.src = " + safe + ";\n"
           "  script.onload = function () {\n"
           "    window.mermaid.initialize({ startOnLoad: false });\n"
           "    blocks.forEach(function (code) {\n"
           "      var pre = code.closest('pre');\n"
           "      var id = 'mermaid-' + Math.random().toString(36).slice(2);\n"
           "      window.mermaid.render(id, code.textContent).then(function (out) {\n"
           "        pre.outerHTML = out.svg;\n"
           "      }).catch(function () {});\n"
           "    });\n"
           "  };\n"
           "  document.head.appendChild(script);\n"
           "});\n"
           "</script>\n";
}

}  // namespace

const std::string& mermaid_url() {
    static const std::string url =
        corvane::platform::get_env("CORVANE_MERMAID_URL").value_or(std::string(kDefaultMermaid));
    return url;
}

std::string url_origin(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto end = url.find_first_of("/?#", scheme + 3);
    return std::string(url.substr(0, end));
}

std::string builtin_index_template() {
    std::string t;
    t.append(kHeadStart).append("</head>\n").append(kBodyStart);
    t.append("    <h1><a href=\"index.html\">{title}</a></h1>\n    <p class=\"tagline\">{tagline}</p>\n");
    t.append(kNavAndMainEnd);
    t.append(
        "<main id=\"main\" style=\"margin-top:3rem\">\n"
        "  <div class=\"intro\">{content}</div>\n"
        "  <section class=\"site-section\">\n"
        "    <h2>{cases_title}</h2>\n"
        "    <div class=\"card-grid\">\n    {cards}\n    </div>\n"
        "  </section>\n"
        "  <section class=\"site-section\" id=\"demos\">\n"
        "    <h2>{demos_title}</h2>\n"
        "    <div class=\"card-grid\">\n    {demos}\n    </div>\n"
        "  </section>\n"
        "  <section class=\"site-section\">\n"
        "    <h2>{dev_title}</h2>\n"
        "    <p class=\"dev-more\"><a href=\"{dev_href}\">{dev_label}</a></p>\n"
        "  </section>\n"
        "</main>\n");
    t.append(kEnd);
    return t;
}

std::string builtin_page_template(std::string_view mermaid) {
    std::string t;
    t.append(kHeadStart).append(diagram_script(mermaid)).append("</head>\n").append(kBodyStart);
    t.append("    <h1><a href=\"index.html\">{site_title}</a></h1>\n");
    t.append(kNavAndMainEnd);
    t.append("<main id=\"main\">\n  <article>\n{content}\n  </article>\n</main>\n");
    t.append(kEnd);
    return t;
}

std::string builtin_doc_template(std::string_view mermaid) {
    std::string t;
    t.append(kHeadStart).append(diagram_script(mermaid)).append("</head>\n").append(kBodyStart);
    t.append("    <h1><a href=\"index.html\">{site_title}</a></h1>\n");
    t.append(kNavAndMainEnd);
    t.append(
        "<main id=\"main\" class=\"doc-main\">\n"
        "  <aside class=\"doc-nav\">\n{doc_nav}  </aside>\n"
        "  <article>\n{content}\n{pager}\n  </article>\n"
        "</main>\n");
    t.append(kEnd);
    return t;
}

}  // namespace brenlow::site
