// Loading a web-fetch tool file, and the definition the model sees.
#include <filesystem>

#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/pagedrift/tool.hpp"

namespace corvane::tools::pagedrift {

// Has three outcomes: an error, an empty optional when the file is of another kind, and a loaded
// tool. Callers must check the optional even on success.
Result<std::optional<std::shared_ptr<const LoadedPagedrift>>, std::string> parse_config(const std::string& path) {
    using Outcome = std::optional<std::shared_ptr<const LoadedPagedrift>>;
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    auto taken = file_is_kind(*text, "pagedrift", path);
    if (!taken) return Err{taken.error()};
    // Another kind of file is not a failure, so its remaining content is never read as this tool's
    // config.
    if (!*taken) return Outcome();
    auto config = read_pagedrift_config(*text, path);
    if (!config) return Err{config.error().text()};
    if (config->fetch.extends) {
        const std::filesystem::path tool_path(path);
        // The profile is looked up next to the tool file, not in the working directory. With
        // std::filesystem, an absolute path in extends replaces the parent altogether.
        const std::filesystem::path profile_path = tool_path.parent_path() / *config->fetch.extends;
        const std::string shown = profile_path.string();
        auto profile_text = read_tool_text(shown);
        if (!profile_text) return Err{profile_text.error()};
        auto profile = read_fetch_profile(*profile_text, shown);
        if (!profile) return Err{"fetch.extends '" + shown + "': " + profile.error().text()};
        // Has to happen before build_fetch, which must see the merged settings.
        apply_profile(config->fetch, *profile);
    }
    auto fetch = build_fetch(config->fetch);
    if (!fetch) return Err{std::move(fetch.error())};
    auto loaded = std::make_shared<LoadedPagedrift>(LoadedPagedrift{std::move(*config), std::move(*fetch)});
    return Outcome(std::move(loaded));
}

// Copies the fields out, so the definition doesn't depend on the loaded tool staying alive.
// Without a ui entry in the config the optional stays empty.
ToolDefinition definition(const LoadedPagedrift& tool) {
    const PagedriftConfig& config = tool.config;
    std::optional<Json> ui;
    if (config.ui) ui = corvane::config::json_value(*config.ui);
    return {config.name, config.description, config.parameters, std::move(ui)};
}

}  // namespace corvane::tools::pagedrift
