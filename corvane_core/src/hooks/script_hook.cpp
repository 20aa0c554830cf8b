#include "corvane/hooks/builders.hpp"

namespace corvane::hooks {

// Script hooks need the script host, which this build does not have yet: a
// script hook file is refused with an error that names the hook.
BuiltHook build_script_hook(config::ScriptHookConfig, const std::string& name, const std::string&) {
    return Err{"script_hook '" + name + "': script hooks are not part of this build"};
}

}  // namespace corvane::hooks
