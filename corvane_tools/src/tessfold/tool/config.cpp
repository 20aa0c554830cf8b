/*
 * Loads a document tool's file into a shared TessfoldTool and describes that tool to callers.
 * load_config reads the text and passes on the file's directory, so that parse_config can resolve
 * a relative template against it. parse_config gives an error, an empty optional for a file of
 * another kind, or the finished tool, from which definition takes its fields.
 */
#include <array>

#include "corvane/platform/fs.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/factory/tool_factories.hpp"
#include "corvane_tools/tessfold/tessfold.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kOperations{"extract", "fill", "edit", "create", "merge", "convert"};
constexpr std::array<std::string_view, 3> kFormats{"docx", "xlsx", "pptx"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto item : list)
        if (item == value) return true;
    return false;
}

// The error_code overload does not throw when the directory cannot be read; `.` then stands in for
// it.
fs::path current_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

}  // namespace

// A relative template is taken from dir, or from the current directory if there is none. With dir
// `/etc/tools`, `a.docx` becomes `/etc/tools/a.docx`. If no canonical form can be had, the joined
// path is still returned, so a missing template is not reported here.
fs::path resolve_template(const std::optional<fs::path>& dir, std::string_view template_text) {
    fs::path path{std::string(template_text)};
    if (!path.is_absolute() && dir) path = *dir / path;
    if (auto canonical = platform::canonical_path(path)) return *canonical;
    return path.is_absolute() ? path : current_dir() / path;
}

Result<std::optional<ToolPtr>, std::string> parse_config(std::string_view text, const std::optional<fs::path>& dir,
                                                         std::string_view file) {
    auto taken = file_is_kind(text, "tessfold", file);
    if (!taken) return Err{taken.error()};
    if (!*taken) return std::optional<ToolPtr>();
    auto config = read_tessfold_config(text, file);
    if (!config) return Err{config.error().text()};
    if (util::is_blank(config->name)) return Err{std::string("tessfold requires a non-empty 'name'")};
    if (!one_of(kOperations, config->operation))
        return Err{"tessfold '" + config->name + "': unknown operation '" + config->operation +
                   "' (create | fill | extract | convert)"};
    // The format is checked whatever the operation is, not just for those that create a document.
    if (!one_of(kFormats, config->format))
        return Err{"tessfold '" + config->name + "': unknown format '" + config->format + "' (docx | xlsx | pptx)"};
    if (config->operation == "fill" && (!config->template_path || util::is_blank(*config->template_path)))
        return Err{"tessfold '" + config->name + "': fill requires a 'template'"};
    // A configured 0 means the default limit, taken from a fresh TessfoldConfig so that the number
    // is kept in one place.
    if (config->max_text_bytes == 0) config->max_text_bytes = TessfoldConfig{}.max_text_bytes;
    auto tool = std::make_shared<TessfoldTool>();
    // This has to come before the move below, which empties config.
    if (config->template_path) tool->template_path = resolve_template(dir, *config->template_path);
    tool->config = std::move(*config);
    return std::optional<ToolPtr>(std::move(tool));
}

Result<std::optional<ToolPtr>, std::string> load_config(const std::string& path) {
    auto text = read_tool_text(path);
    if (!text) return Err{text.error()};
    const fs::path file(path);
    std::optional<fs::path> dir;
    // A bare file name such as `tool.yaml` has no parent, so dir stays empty and the template is
    // resolved against the current directory.
    if (file.has_parent_path()) dir = file.parent_path();
    return parse_config(*text, dir, path);
}

ToolDefinition definition(const TessfoldTool& tool) {
    const auto& config = tool.config;
    ToolDefinition def;
    def.name = config.name;
    def.description = config.description;
    def.parameters = config.parameters.is_object() ? config.parameters : parameter_schema(config.operation, config.format);
    def.ui = config.ui;
    return def;
}

}  // namespace corvane::tools::tessfold
