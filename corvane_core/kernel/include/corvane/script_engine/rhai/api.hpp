#pragma once
// The script API of Rhai scripts: 83 native functions under 54 names,
// registered into every engine before it compiles a script.
#include "corvane/rhai/engine.hpp"

namespace corvane::script_engine::rhai {

void register_script_api(::corvane::rhai::Engine& engine);

}  // namespace corvane::script_engine::rhai
