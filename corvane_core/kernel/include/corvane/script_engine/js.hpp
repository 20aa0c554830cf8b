#pragma once
// JavaScript scripts on QuickJS. Nothing survives an operation: compile,
// has_fn and every call build a runtime, define the host globals, evaluate
// the whole source (a classic script in strict mode) and drop everything.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/script_engine/context.hpp"
#include "corvane/util/json_fwd.hpp"
#include "corvane/util/result.hpp"

namespace corvane::script_engine::js {

struct JsScript {
    std::string source;
    std::string name;
    std::uint64_t max_operations = 0;  // 0: no limit
};

// The engine's stack limit: 16 MiB, or less on a thread with less stack left.
inline constexpr std::size_t kMaxStack = std::size_t{16} << 20;

// Evaluates the source once with an empty context. Fails with
// "script '<name>' compile error: " and the engine's error text.
Result<JsScript, std::string> compile(std::string source, std::string name, std::uint64_t max_operations);

// Whether a fresh evaluation defines a global function of that name.
bool has_fn(const JsScript& script, std::string_view function);

// Calls the global function with the arguments (and the context's `config`
// appended when present); its return value as JSON.
Result<Json, std::string> call_fn(const JsScript& script, std::string_view function, std::vector<Json> args,
                                  ScriptCallContext ctx);

}  // namespace corvane::script_engine::js
