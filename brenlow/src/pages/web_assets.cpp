/*
 * Looks up web files linked into the program by scanning a table of names and byte ranges. find
 * reports a missing name as empty, while text treats it as fatal; both return views of the
 * embedded bytes, not copies.
 */
#include "brenlow/pages/web_assets.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenlow/pages/embedded_asset.hpp"

extern const brenlow::pages::EmbeddedAsset brenlow_web_table[];
extern const std::size_t brenlow_web_count;

namespace brenlow::pages {

std::optional<std::string_view> find(std::string_view name) {
    for (std::size_t i = 0; i < brenlow_web_count; ++i) {
        const auto& a = brenlow_web_table[i];
        if (name == a.name) return std::string_view(a.begin, static_cast<std::size_t>(a.end - a.begin));
    }
    return std::nullopt;
}

// For names that must exist: a missing one is printed to stderr and aborts the process.
std::string_view text(std::string_view name) {
    auto found = find(name);
    if (!found) {
        std::fprintf(stderr, "embedded asset missing: %s\n", std::string(name).c_str());
        std::abort();
    }
    return *found;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < brenlow_web_count; ++i) out.emplace_back(brenlow_web_table[i].name);
    return out;
}

}  // namespace brenlow::pages
