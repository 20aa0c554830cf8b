#pragma once
// Rhai scripts of the system: one engine per compiled script with the
// system's limits, print logging and the whole script API, and calls of a
// named function with JSON arguments and a per-call context.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rhai/engine.hpp"
#include "corvane/script/value.hpp"
#include "corvane/script_engine/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script_engine::rhai {

namespace interp = ::corvane::rhai;

// One compiled script with the engine it was compiled in. Immutable once
// built; calls from many threads at once are fine.
struct RhaiScript {
    std::unique_ptr<interp::Engine> engine;
    std::string name;
    interp::Ast ast;
};

// The script error of a native function that runs outside a bridge call.
inline constexpr std::string_view kNoCallContext = "no call context attached to this script call";

// The per-call context as the engine carries it: the tag of one call.
struct CallTag {
    static constexpr std::string_view kTypeName = "corvane_core::script_engine::rhai::CallTag";
    std::shared_ptr<const ScriptCallContext> context;
    // The tag as a script value (a host object of type kTypeName).
    script::Value to_value() const;
};

// Builds the engine (operation limit when above 0, expression depths 256,
// call depth 256, print to the log, the script API) and compiles `source`.
// Fails with "script '<name>' compile error: " and the engine's description.
Result<RhaiScript, std::string> build_engine(std::string_view source, std::string name, std::uint64_t max_operations);

// Runs `fn_name` with the arguments (and the context's `config` appended when
// the function declares more parameters); its result as JSON, or one text.
Result<Json, std::string> call_fn(const RhaiScript& script, std::string_view fn_name, std::vector<Json> args,
                                  ScriptCallContext context);

// Whether the script defines a function of that name (any arity, private included).
bool ast_has_fn(const RhaiScript& script, std::string_view fn_name);

// A copy of the current call's context; outside a call, the script error
// "no call context attached to this script call".
Result<ScriptCallContext, interp::RuntimeError> current_call_tag(const interp::NativeContext& ctx);

// JSON to a script value; a value that cannot be converted gives unit.
script::Value json_to_value(const Json& json);

}  // namespace corvane::script_engine::rhai
