#pragma once
// The markdown site's index: the YAML front matter of `index.md` in the `web`
// folder of the configuration tree, with its navigation, cards, demo entries
// and further pages. Every key is optional; a key present with no value is
// the empty text, not its default.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/error.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::site {

struct NavItem {
    std::string label;
    std::string href;
    friend bool operator==(const NavItem&, const NavItem&) = default;
};

// A card of the index page; each card is also a page of the site.
struct Card {
    std::string tag;
    std::string title;
    std::string href;
    std::string desc;
    // The page's markdown source; absent (or a plain null): "pages/" + `href`
    // without one trailing ".html" + ".md".
    std::optional<std::string> src;
    friend bool operator==(const Card&, const Card&) = default;
};

struct DemoItem {
    std::string icon;
    std::string title;
    std::string href;
    std::string desc;
    friend bool operator==(const DemoItem&, const DemoItem&) = default;
};

// A page without a card; with an empty `src` no page is made.
struct ExtraPage {
    std::string title;
    std::string href;
    std::string src;
    std::string section;
    friend bool operator==(const ExtraPage&, const ExtraPage&) = default;
};

struct SiteConfig {
    std::string title;
    std::string tagline;
    std::string description;
    std::string canonical_base;
    std::string footer;
    std::string cases_title = "Кейсы внедрения";
    std::string demos_title = "Живые демо";
    std::string dev_title = "Для разработчиков";
    std::string dev_href = "developers.html";
    std::string dev_label = "Инструменты и API платформы";
    std::string dev_icon = "\U0001F527";
    std::vector<NavItem> nav;
    std::vector<Card> cards;
    std::vector<DemoItem> demos;
    std::vector<ExtraPage> extra_pages;
    friend bool operator==(const SiteConfig&, const SiteConfig&) = default;
};

// The front-matter text of index.md; an empty text gives every default.
corvane::Result<SiteConfig, corvane::config::ConfigError> read_site_config(std::string_view text,
                                                                         std::string_view file = {});

}  // namespace brenlow::site

namespace corvane::config {

template <>
struct Describe<brenlow::site::NavItem> {
    using T = brenlow::site::NavItem;
    static constexpr std::string_view name = "NavItem";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(label),
        CORVANE_FIELD(href),
    };
};

template <>
struct Describe<brenlow::site::Card> {
    using T = brenlow::site::Card;
    static constexpr std::string_view name = "Card";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(tag),
        CORVANE_FIELD(title),
        CORVANE_FIELD(href),
        CORVANE_FIELD(desc),
        CORVANE_FIELD(src),
    };
};

template <>
struct Describe<brenlow::site::DemoItem> {
    using T = brenlow::site::DemoItem;
    static constexpr std::string_view name = "DemoItem";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(icon),
        CORVANE_FIELD(title),
        CORVANE_FIELD(href),
        CORVANE_FIELD(desc),
    };
};

template <>
struct Describe<brenlow::site::ExtraPage> {
    using T = brenlow::site::ExtraPage;
    static constexpr std::string_view name = "ExtraPage";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(title),
        CORVANE_FIELD(href),
        CORVANE_FIELD(src),
        CORVANE_FIELD(section),
    };
};

template <>
struct Describe<brenlow::site::SiteConfig> {
    using T = brenlow::site::SiteConfig;
    static constexpr std::string_view name = "SiteConfig";
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(title),
        CORVANE_FIELD(tagline),
        CORVANE_FIELD(description),
        CORVANE_FIELD(canonical_base),
        CORVANE_FIELD(footer),
        CORVANE_FIELD(cases_title),
        CORVANE_FIELD(demos_title),
        CORVANE_FIELD(dev_title),
        CORVANE_FIELD(dev_href),
        CORVANE_FIELD(dev_label),
        CORVANE_FIELD(dev_icon),
        CORVANE_FIELD(nav),
        CORVANE_FIELD(cards),
        CORVANE_FIELD(demos),
        CORVANE_FIELD(extra_pages),
    };
};

}  // namespace corvane::config
