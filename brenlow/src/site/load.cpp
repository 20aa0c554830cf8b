// Reading the site folder into one Site.
#include <system_error>
#include <vector>

#include "brenlow/site/site.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/utf8.hpp"
#include "site/path_text.hpp"

namespace brenlow::site {

namespace log = corvane::log;
namespace fs = std::filesystem;

namespace {

// A path of the configuration, always below the site folder's own text
// (an empty one names the folder itself).
fs::path in_site(const fs::path& dir, std::string_view relative) {
    // Joined as text because the path operator "/" would drop the folder when the second part is
    // absolute: "/srv/site" with "/etc/x" gives "/srv/site//etc/x" here, not "/etc/x". Dot-dot
    // parts are kept as they are, and the path rules judge the result.
    return fs::path(dir.native() + "/" + std::string(relative));
}

// A file of the site as UTF-8 text, or why it cannot be had: the
// system's reason, or the gate's when it refuses the file.
struct SiteText {
    // Set on success, when the reason stays empty; on failure it is the other way round.
    std::optional<std::string> text;
    std::string why;
    // Separates a refusal by the path rules from an ordinary failure such as a missing file, so
    // that callers can warn about the first and pass over the second.
    bool refused = false;
};

// Each file that load_site reads comes through here, so the path rules and the UTF-8 check cover
// them all. A new kind of site file should be read this way too. Text that is not UTF-8 counts as
// a failure but not as a refusal.
SiteText read_gated(const fs::path& path, const corvane::platform::PathRules& rules) {
    auto bytes = corvane::platform::read_permitted_file(path.native(), rules);
    if (!bytes) return {std::nullopt, std::move(bytes.error().message), bytes.error().refused};
    if (!corvane::util::is_valid_utf8(*bytes)) return {std::nullopt, "stream did not contain valid UTF-8", false};
    return {std::move(*bytes), {}, false};
}

void warn_refused(std::string_view name, const SiteText& read, std::string_view after = {}) {
    log::warn(kLogTarget, "site: refusing '" + std::string(name) + "': " + read.why + std::string(after));
}

// A file the site only uses when it is there: a refused one is named.
std::optional<std::string> read_optional(const fs::path& dir, std::string_view name,
                                         const corvane::platform::PathRules& rules) {
    auto read = read_gated(in_site(dir, name), rules);
    // A missing or unreadable file gives no text and no message, as the site can do without it.
    if (read.refused) warn_refused(name, read);
    return std::move(read.text);
}

// Looks at the top level of the folder only. If the folder cannot be listed, or listing stops
// halfway, the pages found so far are kept and the load goes on.
void read_hand_made_pages(const fs::path& dir, std::map<std::string, std::string>& pages,
                          const corvane::platform::PathRules& rules) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // increment(ec) reports a failure through ec and ends the loop, where ++ would throw.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // The names become map keys and later parts of addresses and XML, so ones that are not
        // UTF-8 are left out.
        if (!corvane::util::is_valid_utf8(name)) continue;
        // Template names also end in ".html" and need their own test, or they would be served as
        // pages.
        if (!name.ends_with(".html") || name.ends_with(".tpl.html")) continue;
        if (auto text = read_optional(dir, name, rules)) pages[name] = std::move(*text);
    }
}

// The yaml part ends each line with a line feed, while the body has line feeds only between its
// lines.
struct FrontMatter {
    std::string yaml;
    std::string body;
};

constexpr std::string_view kNoFrontMatter = "index.md: missing YAML front matter (--- ... ---)";

// The splitter removes a carriage return only in front of a line feed, so a closing "---" on an
// unterminated last line can still carry one.
bool is_delimiter(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line == "---";
}

// Splits the text into lines and looks for two delimiters, the first of them on the very first
// line. "---\ntitle: A\n---\nHello\n" gives yaml "title: A\n" and body "Hello". A missing opening
// and a missing closing delimiter give the same error.
corvane::Result<FrontMatter, std::string> split_front_matter(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // A final line break leaves no line behind it.
    if (lines.size() > 1 && lines.back().empty() && !text.empty() && text.back() == '\n') lines.pop_back();
    if (text.empty() || !is_delimiter(lines.front())) return corvane::Err{std::string(kNoFrontMatter)};
    std::size_t close = 1;
    while (close < lines.size() && !is_delimiter(lines[close])) ++close;
    if (close == lines.size()) return corvane::Err{std::string(kNoFrontMatter)};
    FrontMatter out;
    for (std::size_t i = 1; i < close; ++i) out.yaml.append(lines[i]).append("\n");
    // When the closing delimiter is the last line this loop does not run and the body stays empty.
    for (std::size_t i = close + 1; i < lines.size(); ++i) {
        if (i > close + 1) out.body += '\n';
        out.body.append(lines[i]);
    }
    return out;
}

// The markdown source of a card's page.
std::string card_source(const Card& card) {
    // An explicit source wins; otherwise it follows from the href, so "setup.html" is read from
    // "pages/setup.md".
    if (card.src) return *card.src;
    std::string_view href = card.href;
    if (href.ends_with(".html")) href.remove_suffix(5);
    return "pages/" + std::string(href) + ".md";
}

}  // namespace

SiteSlot new_site_slot() {
    return std::make_shared<corvane::async::AsyncRwLock<std::optional<std::shared_ptr<const Site>>>>();
}

// Starts from the current tool reach and adds the site folder. It is worked out again for each
// load, not kept between loads.
corvane::platform::PathRules site_rules(const fs::path& dir) {
    auto rules = corvane::tool_reach()->files.with_allowed({dir.string()});
    rules.outside_reason = "it leads outside the site folder";
    return rules;
}

// Any failure, be it a missing file, a refusal or bad UTF-8, ends in the built-in text, so a
// template cannot make the load fail.
std::string read_site_file(const fs::path& dir, std::string_view name, std::string_view builtin,
                           const corvane::platform::PathRules& rules) {
    auto read = read_gated(in_site(dir, name), rules);
    if (read.text) return std::move(*read.text);
    if (read.refused) warn_refused(name, read, " — using built-in template");
    else log::warn(kLogTarget, "site: " + std::string(name) + " not found — using built-in template");
    return std::string(builtin);
}

// Turns both "pages/setup.md" and "setup" into "setup". Keys are stored and looked up through this
// function, so a change here affects both sides. Folders do not count: sources with the same file
// name share one key.
std::string source_stem(std::string_view path) {
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.ends_with(".md")) path.remove_suffix(3);
    return std::string(path);
}

// A later entry with the same stem replaces the earlier one.
void insert_page(LinkMap& links, std::string_view source, const std::string& href) {
    links[source_stem(source)] = href;
}

// A source that cannot be read costs just this page: it is logged and skipped, and the load
// continues.
void read_site_file_into(const fs::path& dir, const std::string& href, const std::string& source,
                         std::map<std::string, std::string>& pages, const LinkMap& links,
                         const corvane::platform::PathRules& rules) {
    auto read = read_gated(in_site(dir, source), rules);
    if (!read.text) {
        log::warn(kLogTarget, "site: skipping '" + href + "' (" + source + "): " + read.why);
        return;
    }
    pages[href] = rewrite_md_links(*read.text, links);
}

// Reads the style, the templates and the hand-made pages first, because what they hold decides
// whether a missing index.md is an error. Failures come back as a message and never as a
// half-built site.
corvane::Result<Site, std::string> load_site(const fs::path& dir) {
    const auto rules = site_rules(dir);
    Site site;
    if (auto style = read_optional(dir, "style.css", rules)) site.style = std::move(*style);
    site.index_template = read_site_file(dir, "index.tpl.html", builtin_index_template(), rules);
    site.page_template = read_site_file(dir, "page.tpl.html", builtin_page_template(mermaid_url()), rules);
    site.doc_template = read_site_file(dir, "doc.tpl.html", builtin_doc_template(mermaid_url()), rules);
    read_hand_made_pages(dir, site.html_pages, rules);

    const fs::path index_md = in_site(dir, "index.md");
    auto index = read_optional(dir, "index.md", rules);
    // Also reached when index.md was refused or is not UTF-8. The site then consists of its
    // hand-made pages, and with none of those the load fails.
    if (!index) {
        if (site.html_pages.empty())
            return corvane::Err{"no site content: " + path_text(index_md) + " (nor any .html pages in " +
                                path_text(dir) + ")"};
        site.config = SiteConfig{};
        // The index may still be rendered from this configuration when no index.html was made by
        // hand, so the default headings and labels are emptied to keep them off the page.
        for (auto* text : {&site.config.cases_title, &site.config.demos_title, &site.config.dev_title,
                           &site.config.dev_href, &site.config.dev_label, &site.config.dev_icon})
            text->clear();
        return site;
    }
    std::string_view text = *index;
    // A byte order mark would make the first line differ from "---" and the front matter would not
    // be found.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto parts = split_front_matter(text);
    if (!parts) return corvane::Err{std::move(parts.error())};
    auto config = read_site_config(parts->yaml);
    if (!config) return corvane::Err{"index.md: bad front matter: " + config.error().text()};
    site.config = std::move(*config);
    // Extra pages do not make up for missing cards here; only a hand-made index.html does.
    if (site.config.cards.empty() && !site.html_pages.contains("index.html"))
        return corvane::Err{std::string("index.md: 'cards' is empty — nothing to build")};

    // The link map has to be complete before the first page is converted, as a page may link to
    // one that comes later in the lists. That is why the lists are walked twice.
    LinkMap links;
    for (const auto& card : site.config.cards) insert_page(links, card_source(card), card.href);
    // An extra page without a source has nothing to convert; it still counts for navigation and
    // the sitemap.
    for (const auto& page : site.config.extra_pages)
        if (!page.src.empty()) insert_page(links, page.src, page.href);
    for (const auto& card : site.config.cards)
        read_site_file_into(dir, card.href, card_source(card), site.pages, links, rules);
    // Runs after the cards, so an extra page with the same href as a card replaces its text.
    for (const auto& page : site.config.extra_pages)
        if (!page.src.empty()) read_site_file_into(dir, page.href, page.src, site.pages, links, rules);
    // Kept apart from the pages map, so the page counts in the log do not include the index.
    site.index_html = rewrite_md_links(parts->body, links);
    return site;
}

}  // namespace brenlow::site
