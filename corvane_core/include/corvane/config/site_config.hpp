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

namespace corvane::config {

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

template <>
struct Describe<NavItem> {
    static constexpr std::string_view name = "NavItem";
    static constexpr auto fields = std::tuple{
        field("label", &NavItem::label),
        field("href", &NavItem::href),
    };
};

template <>
struct Describe<Card> {
    static constexpr std::string_view name = "Card";
    static constexpr auto fields = std::tuple{
        field("tag", &Card::tag),
        field("title", &Card::title),
        field("href", &Card::href),
        field("desc", &Card::desc),
        field("src", &Card::src),
    };
};

template <>
struct Describe<DemoItem> {
    static constexpr std::string_view name = "DemoItem";
    static constexpr auto fields = std::tuple{
        field("icon", &DemoItem::icon),
        field("title", &DemoItem::title),
        field("href", &DemoItem::href),
        field("desc", &DemoItem::desc),
    };
};

template <>
struct Describe<ExtraPage> {
    static constexpr std::string_view name = "ExtraPage";
    static constexpr auto fields = std::tuple{
        field("title", &ExtraPage::title),
        field("href", &ExtraPage::href),
        field("src", &ExtraPage::src),
        field("section", &ExtraPage::section),
    };
};

template <>
struct Describe<SiteConfig> {
    static constexpr std::string_view name = "SiteConfig";
    static constexpr auto fields = std::tuple{
        field("title", &SiteConfig::title),
        field("tagline", &SiteConfig::tagline),
        field("description", &SiteConfig::description),
        field("canonical_base", &SiteConfig::canonical_base),
        field("footer", &SiteConfig::footer),
        field("cases_title", &SiteConfig::cases_title),
        field("demos_title", &SiteConfig::demos_title),
        field("dev_title", &SiteConfig::dev_title),
        field("dev_href", &SiteConfig::dev_href),
        field("dev_label", &SiteConfig::dev_label),
        field("dev_icon", &SiteConfig::dev_icon),
        field("nav", &SiteConfig::nav),
        field("cards", &SiteConfig::cards),
        field("demos", &SiteConfig::demos),
        field("extra_pages", &SiteConfig::extra_pages),
    };
};

}  // namespace corvane::config

namespace corvane::config_yaml {

// The front-matter text of index.md; an empty text gives every default.
Result<config::SiteConfig, config::ConfigError> read_site_config(std::string_view text, std::string_view file = {});

}  // namespace corvane::config_yaml
