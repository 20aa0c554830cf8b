#pragma once
// Running JavaScript snippets in the script engine's tests.
#include <string>
#include <vector>

#include "corvane/script_engine/js.hpp"
#include "corvane/util/json.hpp"

namespace corvane::testkit {

// Compiles `source` (named "test.js") and calls `fn`; the result or the error text.
inline Result<Json, std::string> js_call(const std::string& source, const std::string& fn = "run",
                                         std::vector<Json> args = {}, script_engine::ScriptCallContext ctx = {},
                                         std::uint64_t max_operations = 0) {
    auto compiled = script_engine::js::compile(source, "test.js", max_operations);
    if (!compiled.ok()) return Err{compiled.error()};
    return script_engine::js::call_fn(*compiled, fn, std::move(args), std::move(ctx));
}

// The value of one expression evaluated inside a function.
inline Result<Json, std::string> js_eval(const std::string& expression, script_engine::ScriptCallContext ctx = {}) {
    return js_call("function run() { return " + expression + "; }", "run", {}, std::move(ctx));
}

// The message of what one statement throws ("" when it throws nothing).
inline std::string js_throws(const std::string& statement, script_engine::ScriptCallContext ctx = {}) {
    auto r = js_call("function run() { try { " + statement + "; return ''; } catch (e) { return e.message; } }",
                     "run", {}, std::move(ctx));
    return r.ok() ? r->get<std::string>() : "call failed: " + r.error();
}

// `s` as a JavaScript string literal.
inline std::string js_quoted(const std::string& s) { return to_json_text(Json(s)); }

}  // namespace corvane::testkit
