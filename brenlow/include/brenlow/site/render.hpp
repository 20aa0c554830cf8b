#pragma once
// The site's pages as HTML: the small builders they share and the index and
// document pages filled into the loaded templates. Pure functions of their
// inputs; rendered on every request.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenlow/server/types.hpp"
#include "brenlow/site/site.hpp"
#include "brenlow/site/site_config.hpp"
#include "corvane/util/text.hpp"

namespace brenlow::site {

using corvane::util::html_escape;

// Every "{name}" replaced by its value, pair after pair, each pass over the
// text as the earlier pairs left it.
std::string fill_template(std::string_view tpl, const std::vector<std::pair<std::string_view, std::string>>& pairs);

// `canonical_base` without trailing "/", else the request's scheme and Host:
// https when `tls` (the request came over TLS, its own or as a trusted proxy
// said), else http. A forwarding header of the request is never read here.
std::optional<std::string> base_url(const SiteConfig& config, const server::Headers& headers, bool tls);
std::optional<std::string> canonical_url(const SiteConfig& config, const server::Headers& headers, bool tls,
                                         std::string_view page);
std::string head_meta(std::string_view description, const std::optional<std::string>& canonical,
                      std::string_view title);
std::string nav_links(const std::vector<NavItem>& items, std::string_view current);
std::string card_html(const Card& card);
std::string demo_card_html(const DemoItem& item);
std::string doc_nav(const SiteConfig& config, std::string_view current);
std::string doc_pager(const SiteConfig& config, std::string_view current);

std::string render_index(const Site& site, const server::Headers& headers, bool tls);
std::string render_doc_page(const Site& site, std::string_view page, std::string_view body, const server::Headers& headers,
                            bool tls);

}  // namespace brenlow::site
