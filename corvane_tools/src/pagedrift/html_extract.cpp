// Items of an HTML page picked by CSS selectors.
#include <gumbo.h>

#include "corvane/util/text.hpp"
#include "corvane_tools/html/css_selector.hpp"
#include "corvane_tools/html/html_document.hpp"
#include "corvane_tools/pagedrift/extractor.hpp"

namespace corvane::tools::pagedrift {
Result<Json, HtmlExtractError> extract_html(std::string_view page, std::string_view selector,
                                            const config::OrderedMap<HtmlFieldConfig>& fields) {
    auto items_selector = html::Selector::parse(selector);
    if (!items_selector)
        return Err{HtmlExtractError{false, "invalid HTML selector '" + std::string(selector) + "': " +
                                               items_selector.error()}};
    struct Field {
        const std::string* name;
        const HtmlFieldConfig* config;
        std::optional<html::Selector> selector;  // none: the item itself, or a selector that does not parse
        bool broken = false;
    };
    std::vector<Field> prepared;
    for (const auto& [name, config] : fields) {
        Field f{&name, &config, std::nullopt, false};
        if (!config.selector.empty()) {
            auto parsed = html::Selector::parse(config.selector);
            if (parsed) f.selector.emplace(std::move(*parsed));
            else f.broken = true;
        }
        prepared.push_back(std::move(f));
    }
    auto document = html::HtmlDocument::parse(page);
    if (!document) return Err{HtmlExtractError{true, std::move(document.error())}};
    Json items = Json::array();
    for (const GumboNode* element : html::select_all(document->root(), *items_selector)) {
        Json item = Json::object();
        for (const auto& f : prepared) {
            const GumboNode* target = element;
            if (f.broken) {
                target = nullptr;
            } else if (f.selector) {
                auto found = html::select_all(element, *f.selector);
                target = found.empty() ? nullptr : found.front();
            }
            Json value = nullptr;
            if (target) {
                if (f.config->attr.empty() || f.config->attr == "text") {
                    value = std::string(util::trim_unicode(html::element_text(target)));
                } else if (const char* attr = html::attribute_of(target, f.config->attr)) {
                    value = std::string(attr);
                }
            }
            item[*f.name] = std::move(value);
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace corvane::tools::pagedrift
