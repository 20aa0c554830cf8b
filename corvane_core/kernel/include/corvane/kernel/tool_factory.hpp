#pragma once
// Tool factories and hook loaders: what turns the path of a tool or hook file
// into something the kernel can register. Each kind has one factory; a
// factory reads the file itself and declines files of another kind.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/kernel/hook.hpp"
#include "corvane/util/result.hpp"
#include "corvane/values/tool.hpp"

namespace corvane {

// What a factory returns for a file it accepts; the kernel keeps the same record.
using LoadedTool = RegisteredTool;
// One entry of the kernel's hook list, as a hook loader returns it.
using NamedHook = HookEntry;

// Declined (empty optional), a displayable error, or the loaded value.
template <class T>
using LoaderOutcome = Result<std::optional<T>, std::string>;

class ToolFactory {
public:
    virtual ~ToolFactory() = default;
    // The `kind` text this factory takes.
    virtual std::string_view kind() const = 0;
    // Never logs and never registers anything itself.
    virtual LoaderOutcome<LoadedTool> create(const std::string& path) const = 0;
};

class HookLoader {
public:
    virtual ~HookLoader() = default;
    virtual std::string_view kind() const = 0;
    virtual LoaderOutcome<NamedHook> load(const std::string& path) const = 0;
    // The same for the file's text as the caller holds it, perhaps changed;
    // `path` still names the file (the hook's name and the paths the file
    // gives come from it). A loader that needs more than the text reads the
    // file itself.
    virtual LoaderOutcome<NamedHook> load_text(std::string_view text, const std::string& path) const {
        (void)text;
        return load(path);
    }
};

// The factories and loaders a configuration reload offers files to, in order.
// Kinds whose engine is not part of this build have no entry, so their files
// are reported as not recognised.
struct ToolLoaders {
    std::vector<std::shared_ptr<const ToolFactory>> tool_factories;
    // Tried in order for each hook file; `dll_hook` comes after all of them.
    std::vector<std::shared_ptr<const HookLoader>> hook_loaders;
    std::shared_ptr<const HookLoader> dll_hook_loader;
};

}  // namespace corvane
