#pragma once
// Running Rhai snippets through the bridge in the script engine's tests, and
// running one expression in both script languages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/script_engine/rhai/bridge.hpp"
#include "script_engine/js_support.hpp"

namespace corvane::testkit {

// Compiles `source` (named "test.rhai") and calls `fn`; the result or the error text.
inline Result<Json, std::string> rhai_call(const std::string& source, const std::string& fn = "run",
                                           std::vector<Json> args = {}, script_engine::ScriptCallContext ctx = {},
                                           std::uint64_t max_operations = 0) {
    auto compiled = script_engine::rhai::build_engine(source, "test.rhai", max_operations);
    if (!compiled.ok()) return Err{compiled.error()};
    return script_engine::rhai::call_fn(*compiled, fn, std::move(args), std::move(ctx));
}

// The value of one expression evaluated inside a function.
inline Result<Json, std::string> rhai_eval(const std::string& expression, script_engine::ScriptCallContext ctx = {}) {
    return rhai_call("fn run() { " + expression + " }", "run", {}, std::move(ctx));
}

// The message of the script error one statement raises ("" when it raises none).
inline std::string rhai_throws(const std::string& statement, script_engine::ScriptCallContext ctx = {}) {
    auto r = rhai_call("fn run() { try { " + statement + "; \"\" } catch (e) { e } }", "run", {}, std::move(ctx));
    if (!r.ok()) return "call failed: " + r.error();
    return r->is_string() ? r->get<std::string>() : r->dump();
}

// A call's outcome as one text: the JSON result, or "ERR " and the error text.
inline std::string outcome(const Result<Json, std::string>& r) { return r.ok() ? r->dump() : "ERR " + r.error(); }

// Evaluates the expression, written the same in both languages, as Rhai and
// as JavaScript; both must give `expected` (a JSON text).
inline void expect_both(const std::string& expression, const std::string& expected,
                        const script_engine::ScriptCallContext& ctx = {}) {
    EXPECT_EQ(outcome(rhai_eval(expression, ctx)), expected) << "rhai: " << expression;
    EXPECT_EQ(outcome(js_eval(expression, ctx)), expected) << "js: " << expression;
}

// One expression run in a function that turns a script error into the text
// "ERR:" and its message, in each language.
inline std::string rhai_try(const std::string& expression, script_engine::ScriptCallContext ctx = {}) {
    return outcome(rhai_call("fn run() { try { return " + expression + "; } catch (e) { return \"ERR:\" + e; } }",
                             "run", {}, std::move(ctx)));
}
inline std::string js_try(const std::string& expression, script_engine::ScriptCallContext ctx = {}) {
    return outcome(js_call("function run() { try { return " + expression + "; } catch (e) { return 'ERR:' + e.message; } }",
                           "run", {}, std::move(ctx)));
}

struct Step {
    std::string expression;
    std::string expected;  // JSON text of the result
};

// Runs the steps in order in one language and then, on fresh state from
// `make_ctx`, in the other; every step must give its result in both.
template <class MakeCtx>
void expect_steps_both(const std::vector<Step>& steps, MakeCtx make_ctx) {
    for (const bool javascript : {false, true}) {
        auto ctx = make_ctx(javascript);
        for (const auto& step : steps) {
            const std::string got = javascript ? js_try(step.expression, ctx) : rhai_try(step.expression, ctx);
            EXPECT_EQ(got, step.expected) << (javascript ? "js: " : "rhai: ") << step.expression;
        }
    }
}

}  // namespace corvane::testkit
