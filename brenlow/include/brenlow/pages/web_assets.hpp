#pragma once
// The browser front-end that the server carries inside itself: pages,
// modules, style sheets and the bundled third-party libraries, by the path
// they have under brenlow/web ("widget.html", "dist/table.js", ...).
#include <optional>
#include <string_view>
#include <vector>

namespace brenlow::pages {

std::optional<std::string_view> find(std::string_view name);
// The text of an asset that the build always embeds; an unknown name is a
// programming error and aborts.
std::string_view text(std::string_view name);
std::vector<std::string_view> names();

}  // namespace brenlow::pages
