// Filling the site's templates.
#include "brenlow/site/render.hpp"

namespace brenlow::site {

namespace {

constexpr std::string_view kJoin = "\n    ";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Returns a reference into the configuration, which must outlive its use.
const std::string& description_of(const SiteConfig& config) {
    return config.description.empty() ? config.tagline : config.description;
}

// Returns pointers into extra_pages in the configured order, which doc_nav and doc_pager both
// follow. They are valid as long as that list is left unchanged.
std::vector<const ExtraPage*> doc_pages(const SiteConfig& config) {
    std::vector<const ExtraPage*> pages;
    for (const auto& page : config.extra_pages)
        if (starts_with(page.href, "doc-")) pages.push_back(&page);
    return pages;
}

// The separator goes between items only, so an empty list gives an empty string.
template <class Items, class Render>
std::string joined(const Items& items, Render render) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += kJoin;
        first = false;
        out += render(item);
    }
    return out;
}

}  // namespace

// Pairs are applied one after the other to the text so far, so their order matters. A "{cards}"
// inside the inserted content is filled when the cards pair comes later, while a "{title}" in it
// stays as text when the title pair came earlier. Placeholders without a pair are left standing.
std::string fill_template(std::string_view tpl, const std::vector<std::pair<std::string_view, std::string>>& pairs) {
    std::string text(tpl);
    for (const auto& [name, value] : pairs) {
        std::string placeholder;
        placeholder.reserve(name.size() + 2);
        placeholder.append("{").append(name).append("}");
        if (text.find(placeholder) == std::string::npos) continue;
        std::string next;
        next.reserve(text.size() + value.size());
        std::size_t at = 0;
        // Searches the old text and writes to a new one, so a value that contains its own
        // placeholder is not expanded again and the loop ends.
        for (std::size_t hit; (hit = text.find(placeholder, at)) != std::string::npos; at = hit + placeholder.size())
            next.append(text, at, hit - at).append(value);
        next.append(text, at);
        text = std::move(next);
    }
    return text;
}

// A configured base wins over the request. It loses its trailing slashes, because callers add
// their own "/" after it. Otherwise the address is built from the host header, and there is no
// result without one.
std::optional<std::string> base_url(const SiteConfig& config, const server::Headers& headers, bool tls) {
    if (!config.canonical_base.empty()) {
        std::string_view base = config.canonical_base;
        while (!base.empty() && base.back() == '/') base.remove_suffix(1);
        return std::string(base);
    }
    const auto host = server::visible_header(headers, "host");
    if (!host) return std::nullopt;
    return std::string(tls ? "https" : "http") + "://" + std::string(*host);
}

// An empty page name gives the base with a closing slash, which is how render_index names the home
// page.
std::optional<std::string> canonical_url(const SiteConfig& config, const server::Headers& headers, bool tls,
                                         std::string_view page) {
    auto base = base_url(config, headers, tls);
    if (!base) return std::nullopt;
    return *base + "/" + std::string(page);
}

// Takes plain text and escapes it here. The result is markup and must go into a template as it is.
std::string head_meta(std::string_view description, const std::optional<std::string>& canonical,
                      std::string_view title) {
    const std::string desc = html_escape(description);
    std::string out = "<meta name=\"description\" content=\"" + desc + "\">";
    out += "<meta property=\"og:title\" content=\"" + html_escape(title) + "\">";
    out += "<meta property=\"og:description\" content=\"" + desc + "\">";
    out += "<meta property=\"og:type\" content=\"website\">";
    // Without a known address both the og:url entry and the canonical link are left out.
    if (canonical) {
        const std::string url = html_escape(*canonical);
        out += "<meta property=\"og:url\" content=\"" + url + "\">";
        out += "<link rel=\"canonical\" href=\"" + url + "\">";
    }
    out += "<meta name=\"twitter:card\" content=\"summary\"><link rel=\"icon\" type=\"image/svg+xml\" "
           "href=\"/site/favicon.svg\">";
    return out;
}

// On "guide.html" the entries "guide.html" and "guide.html#setup" are both marked active. The
// added "#" keeps a longer name that merely begins the same way from matching.
std::string nav_links(const std::vector<NavItem>& items, std::string_view current) {
    const std::string anchored = std::string(current) + "#";
    return joined(items, [&](const NavItem& item) {
        const bool active = item.href == current || starts_with(item.href, anchored);
        return "<a href=\"" + html_escape(item.href) + "\"" +
               (active ? " class=\"active\" aria-current=\"page\"" : "") + ">" + html_escape(item.label) + "</a>";
    });
}

std::string card_html(const Card& card) {
    std::string out = "<a class=\"card\" href=\"" + html_escape(card.href) + "\">";
    // An empty tag or description leaves out its element, so no empty box remains in the card.
    if (!card.tag.empty()) out += "<div class=\"tag\">" + html_escape(card.tag) + "</div>";
    out += "<h3>" + html_escape(card.title) + "</h3>";
    if (!card.desc.empty()) out += "<p>" + html_escape(card.desc) + "</p>";
    out += "</a>";
    return out;
}

std::string demo_card_html(const DemoItem& item) {
    // The link opens in a new tab, and noopener keeps the opened page from reaching back to this
    // one through window.opener.
    std::string out =
        "<a class=\"card demo-card\" href=\"" + html_escape(item.href) + "\" target=\"_blank\" rel=\"noopener\">";
    out += "<h3>";
    if (!item.icon.empty()) out += "<span class=\"icon\">" + html_escape(item.icon) + "</span>";
    out += html_escape(item.title) + "</h3>";
    if (!item.desc.empty()) out += "<p>" + html_escape(item.desc) + "</p>";
    out += "</a>";
    return out;
}

// Groups neighbouring pages with the same section and starts anew at each change. Sections A, A,
// none, B give a group of two links, a bare link and a group of one. A section that returns after
// another gets a second group, so pages of one section should be listed together.
std::string doc_nav(const SiteConfig& config, std::string_view current) {
    const auto pages = doc_pages(config);
    if (pages.empty()) return {};
    // Stays empty when the current page has no section or is not in the list; all groups are then
    // closed, as only named sections are compared with it.
    std::string current_section;
    for (const auto* page : pages)
        if (page->href == current) {
            current_section = page->section;
            break;
        }
    std::string out;
    std::optional<std::string> open;  // the section of the last page seen
    bool group_open = false;
    for (const auto* page : pages) {
        if (!open || *open != page->section) {
            // The previous group must be closed before anything of the next section is written.
            // Clearing the flag keeps a page without a section from causing a second closing tag
            // later on.
            if (group_open) out += "</div>\n</details>\n";
            group_open = false;
            if (!page->section.empty()) {
                out += "<details class=\"doc-group\"";
                if (page->section == current_section) out += " open";
                out += ">\n<summary class=\"doc-section\">" + html_escape(page->section) +
                       "</summary>\n<div class=\"doc-group-body\">\n";
                group_open = true;
            }
            open = page->section;
        }
        out += "<a href=\"" + html_escape(page->href) + "\"" +
               (page->href == current ? " class=\"doc-link active\" aria-current=\"page\"" : " class=\"doc-link\"") +
               ">" + html_escape(page->title) + "</a>\n";
    }
    // The last group has no following section to close it.
    if (group_open) out += "</div>\n</details>\n";
    return out;
}

// Neighbours follow the configured order and cross section borders. A page that is not in the list
// gets no pager at all.
std::string doc_pager(const SiteConfig& config, std::string_view current) {
    const auto pages = doc_pages(config);
    std::size_t at = 0;
    while (at < pages.size() && pages[at]->href != current) ++at;
    if (at == pages.size()) return {};
    std::string out = "<nav class=\"doc-pager\">";
    // On the first page an empty span takes the place of the previous link, so the next link
    // remains the second child of the nav. On the last page nothing follows the previous link.
    if (at > 0)
        out += "<a class=\"prev\" href=\"" + html_escape(pages[at - 1]->href) + "\">← " +
               html_escape(pages[at - 1]->title) + "</a>";
    else
        out += "<span></span>";
    if (at + 1 < pages.size())
        out += "<a class=\"next\" href=\"" + html_escape(pages[at + 1]->href) + "\">" +
               html_escape(pages[at + 1]->title) + " →</a>";
    out += "</nav>";
    return out;
}

// Plain configuration texts are escaped here, while the head, links, cards and demos arrive as
// finished markup and go in unchanged, as does the converted content. A new pair has to follow the
// same split, or its text is escaped twice or not at all.
std::string render_index(const Site& site, const server::Headers& headers, bool tls) {
    const SiteConfig& c = site.config;
    std::string nav = nav_links(c.nav, "index.html");
    std::string cards = joined(c.cards, card_html);
    std::string demos = joined(c.demos, demo_card_html);
    std::string head = head_meta(description_of(c), canonical_url(c, headers, tls, ""), c.title);
    return fill_template(site.index_template, {
                                                  {"title", html_escape(c.title)},
                                                  {"head", std::move(head)},
                                                  {"tagline", html_escape(c.tagline)},
                                                  {"nav_links", std::move(nav)},
                                                  {"content", site.index_html},
                                                  {"cases_title", html_escape(c.cases_title)},
                                                  {"cards", std::move(cards)},
                                                  {"demos_title", html_escape(c.demos_title)},
                                                  {"demos", std::move(demos)},
                                                  {"dev_title", html_escape(c.dev_title)},
                                                  {"dev_href", html_escape(c.dev_href)},
                                                  {"dev_label", html_escape(c.dev_label)},
                                                  {"dev_icon", html_escape(c.dev_icon)},
                                                  {"footer", html_escape(c.footer)},
                                              });
}

// The title comes from the first card with this href, then from the extra pages; a name found in
// neither gives an empty title. The body is inserted as markup, without escaping.
std::string render_doc_page(const Site& site, std::string_view page, std::string_view body, const server::Headers& headers,
                            bool tls) {
    const SiteConfig& c = site.config;
    std::string title;
    bool named = false;
    for (const auto& card : c.cards)
        if (card.href == page) {
            title = card.title;
            named = true;
            break;
        }
    // Tests a flag and not the title itself, so a card with an empty title still takes precedence
    // over an extra page.
    if (!named)
        for (const auto& extra : c.extra_pages)
            if (extra.href == page) {
                title = extra.title;
                break;
            }
    // This is the same prefix doc_pages filters by, so the pages that get the doc template are the
    // ones its navigation and pager can list. The two must change together.
    const bool doc = starts_with(page, "doc-");
    std::string head = head_meta(description_of(c), canonical_url(c, headers, tls, page), title);
    // Other pages fill doc_nav and pager with empty strings, so these placeholders do not show up
    // as text if the template or the content has them.
    return fill_template(doc ? site.doc_template : site.page_template,
                         {
                             {"title", html_escape(title)},
                             {"head", std::move(head)},
                             {"site_title", html_escape(c.title)},
                             {"nav_links", nav_links(c.nav, page)},
                             {"content", std::string(body)},
                             {"footer", html_escape(c.footer)},
                             {"doc_nav", doc ? doc_nav(c, page) : std::string()},
                             {"pager", doc ? doc_pager(c, page) : std::string()},
                         });
}

}  // namespace brenlow::site
