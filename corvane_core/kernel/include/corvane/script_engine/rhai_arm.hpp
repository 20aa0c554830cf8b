#pragma once
// The Rhai side of the script front. The Rhai bridge registers the host
// functions and fills these entry points; the front calls them unchanged.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/script_engine/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script_engine::rhai_arm {

// A compiled Rhai script with its name and operation limit.
struct RhaiProgram;

// Compiles the source. Fails with "script '<name>' compile error: " and the
// engine's description.
Result<std::shared_ptr<const RhaiProgram>, std::string> build_engine(std::string_view source, std::string name,
                                                                     std::uint64_t max_operations);

// Whether the program defines a script function of that name.
bool ast_has_fn(const RhaiProgram& program, std::string_view function);

// Calls a script function with JSON arguments.
Result<Json, std::string> call_fn(const RhaiProgram& program, std::string_view function, std::vector<Json> args,
                                  ScriptCallContext ctx);

}  // namespace corvane::script_engine::rhai_arm
