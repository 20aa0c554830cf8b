#pragma once
// The tool factories of the program, in the order the configuration loader
// offers a tool file to them, and the pieces every kind's factory shares.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvane/kernel/tool_factory.hpp"
#include "corvane/kernel/tool_handler.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools {

// The whole tool file as UTF-8 text, or the system's reason why not.
Result<std::string, std::string> read_tool_text(const std::string& path);

// The first parse of a tool file's text: whether the factory of `kind` takes
// it. A YAML error is the error.
Result<bool, std::string> file_is_kind(std::string_view text, std::string_view kind, std::string_view file = {});

// The rules of the file's `warnings` list; an unreadable file, bad YAML or a
// list in the wrong shape gives fewer rules, never a failure. The file is
// read anew on every call.
std::vector<WarningRule> parse_warning_rules(const std::string& path);
// The same for the text of a tool file.
std::vector<WarningRule> warning_rules_from_text(std::string_view text);

// What a kind's reading makes of a file it takes.
struct PreparedTool {
    ToolDefinition definition;
    std::shared_ptr<ToolHandler> handler;
};
// Declined (nothing), a load error, or the prepared tool.
using PrepareOutcome = Result<std::optional<PreparedTool>, std::string>;
using PrepareFn = std::function<PrepareOutcome(const std::string& path)>;

// A factory made of its kind's reading: the loaded tool gets the open access
// rule and the file's warning rules.
class KindFactory final : public ToolFactory {
public:
    KindFactory(std::string_view kind, PrepareFn prepare) : kind_(kind), prepare_(std::move(prepare)) {}
    std::string_view kind() const override { return kind_; }
    LoaderOutcome<LoadedTool> create(const std::string& path) const override;

private:
    std::string_view kind_;
    PrepareFn prepare_;
};

// The factory of a kind whose engine this build lacks: it reads and parses
// the file like every factory (so a read or YAML error is reported) and then
// declines it, its own kind included.
std::shared_ptr<const ToolFactory> pending_factory(std::string_view kind);

// The prepare step of a kind whose module has `Load` (the file's path to
// its configuration, nothing when the file is not the kind's), `Define` (the
// definition the model sees) and a handler type made from the configuration.
template <class Tool, auto Load, auto Define>
PrepareOutcome prepare_tool(const std::string& path) {
    auto config = Load(path);
    if (!config) return Err{config.error()};
    if (!config->has_value()) return std::optional<PreparedTool>();
    PreparedTool tool;
    tool.definition = Define(**config);
    tool.handler = std::make_shared<Tool>(std::move(**config));
    return std::optional<PreparedTool>(std::move(tool));
}

template <class Tool, auto Load, auto Define>
std::shared_ptr<const ToolFactory> tool_factory_of(std::string_view kind) {
    return std::make_shared<KindFactory>(kind, prepare_tool<Tool, Load, Define>);
}

// The factory of a kind whose reader takes a file without a kind as its
// own: the loader offers such a file to the web-fetch kind first, which
// claims it, so only a file that names the kind reaches its reader.
template <class Tool, auto Load, auto Define>
std::shared_ptr<const ToolFactory> claimed_tool_factory(std::string_view kind) {
    return std::make_shared<KindFactory>(kind, [kind](const std::string& path) -> PrepareOutcome {
        auto text = read_tool_text(path);
        if (!text) return Err{text.error()};
        auto taken = file_is_kind(*text, kind, path);
        if (!taken) return Err{taken.error()};
        if (!*taken) return std::optional<PreparedTool>();
        return prepare_tool<Tool, Load, Define>(path);
    });
}

// The factories of the registered kinds (tool_kind.hpp), in the loader's
// order.
std::vector<std::shared_ptr<const ToolFactory>> tool_factories();

}  // namespace corvane::tools
