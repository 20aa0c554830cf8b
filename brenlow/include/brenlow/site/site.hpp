#pragma once
// The markdown site of the configuration's `web` folder, loaded whole into
// one immutable value: front matter, templates, stylesheet, hand-made pages
// and every listed page converted to HTML with its links resolved.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brenlow/site/site_config.hpp"
#include "brenlow/site/site_slot.hpp"
#include "corvane/async/rw_lock.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::site {

inline constexpr std::string_view kLogTarget = "brenlow::site";

struct Site {
    SiteConfig config;
    std::string style;
    std::string index_template;
    std::string page_template;
    std::string doc_template;
    std::string index_html;
    std::map<std::string, std::string> pages;       // href -> converted body
    std::map<std::string, std::string> html_pages;  // file name -> file text
};


// Source stem -> page href, for the links between pages of one load.
using LinkMap = std::map<std::string, std::string>;

// Loads the site folder; the error is one of the loader's four texts. Logs
// its warnings under kLogTarget. Only reads files, each through the path
// gate with site_rules: a file that leads out of the folder (a link, a
// source with "..") or is one of the server's secrets is refused with a
// warning and counts as unreadable. Requests are answered from the loaded
// site alone: nothing on the disk is read while the site is served.
corvane::Result<Site, std::string> load_site(const std::filesystem::path& dir);

// The gate's rules for the files of the site folder `dir`: only below it
// (links followed), never a file the server keeps from tools (its
// configuration, stores, logs, secrets, environment files, `data/`).
corvane::platform::PathRules site_rules(const std::filesystem::path& dir);

// The file's text, or (with a warning) a copy of `builtin`.
std::string read_site_file(const std::filesystem::path& dir, std::string_view name, std::string_view builtin,
                           const corvane::platform::PathRules& rules);

// Last path component with one trailing ".md" removed.
std::string source_stem(std::string_view path);
void insert_page(LinkMap& links, std::string_view source, const std::string& href);
// Converts the source into `pages` under `href`; an unreadable source is
// logged and skipped.
void read_site_file_into(const std::filesystem::path& dir, const std::string& href, const std::string& source,
                         std::map<std::string, std::string>& pages, const LinkMap& links,
                         const corvane::platform::PathRules& rules);

// Markdown to HTML, then links to ".md" files rewritten through `links`.
std::string rewrite_md_links(std::string_view markdown, const LinkMap& links);
// Only the link rewriting, over converted HTML.
std::string rewrite_links_in_html(std::string_view html, const LinkMap& links);
// The markdown conversion alone: the GFM table, strikethrough, autolink and
// task-list extensions, raw HTML omitted, heading anchors.
std::string markdown_to_html(std::string_view markdown);

// Where the built-in pages load the diagram library from: CORVANE_MERMAID_URL,
// read once, or a public CDN copy of mermaid 11.
const std::string& mermaid_url();
// The scheme, host and port of a URL ("https://cdn.example" of
// "https://cdn.example/x.js").
std::string url_origin(std::string_view url);

// The built-in templates; the page and doc ones load the diagram library from `mermaid`.
std::string builtin_index_template();
std::string builtin_page_template(std::string_view mermaid);
std::string builtin_doc_template(std::string_view mermaid);

}  // namespace brenlow::site
