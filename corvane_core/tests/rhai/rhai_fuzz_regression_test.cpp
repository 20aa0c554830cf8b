// Inputs that once crashed or hung the fuzz target (fuzz/rhai_fuzz.cpp), run
// the way the target runs them: compile, run the top level, convert the
// result to JSON.
#include <gtest/gtest.h>

#include "corvane/util/json.hpp"
#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

struct FuzzCase {
    std::string src;
    std::string expected;  // debug form of the result, "ERR ..." or "SYNTAX ..."; then " | " + its JSON
};

std::string run_like_fuzzer(const std::string& src) {
    Engine engine;
    engine.set_max_operations(20000);
    engine.on_print([](std::string_view) {});
    engine.on_debug([](std::string_view, Position) {});
    auto ast = engine.compile(src, "fuzz");
    if (!ast) return "SYNTAX " + ast.error().render();
    auto r = engine.eval(*ast);
    if (!r) return "ERR " + r.error().render();
    auto j = value_to_json(*r);
    return to_debug(*r) + " | " + (j ? j->dump() : "not JSON: " + j.error());
}

TEST(RhaiFuzzRegressions, EndInAValueOrAnError) {
    const std::vector<FuzzCase> cases = {
        // a string literal holding bytes that are not UTF-8 went into JSON text
        {"#{\"c\xcb" "d\": [()]}.to_json()", "\"{\\\"c\xef\xbf\xbd" "d\\\":[null]}\" | \"{\\\"c\xef\xbf\xbd" "d\\\":[null]}\""},
        {"let m = #{b: 2, a: 1, \"c\xcb" "d\": [()]}; m.x = 5; m[\"y\"] = 6; m.mixin(#{z: 1}); m.fill_with(#{a: 9}); "
         "[m.keys(), m.values(), m.to_json(), m.rfi&ove(\"a\"), m.filter(|k, v| v != ())]",
         "ERR Function not found: ove (string) (line 1, position 140)"},
        {"\"\xff\"", "\"\xff\" | \"\xef\xbf\xbd\""},
        // a closure stored in the variable it captured: a reference cycle that
        // outlived the call (LeakSanitizer)
        {"let n = 1; let f = |x| x **n; n =  || { n += 1; }; g.call(); [f.call(1),f()]",
         "ERR Variable not found: g (line 1, position 52)"},
        {"let n = 1; n = || n; 5", "5 | 5"},
        {"let n = 1; n = || n; n", "Fn(<closure>) | not JSON: unsupported type 'Fn'"},
        {"let n = 1; let f = || n; [n, f.call()]", "[1, 1] | not JSON: unsupported shared value"},
        {"let n = 1; n = || n; throw n;", "ERR Runtime error: Fn(<closure>) (line 1, position 22)"},
        {"fn f() { let n = 1; n = || n; throw n; } f()",
         "ERR Error in call to function 'f' (line 1, position 42): Runtime error: Fn(<closure>) (line 1, position 31)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_like_fuzzer(c.src), c.expected) << "script: " << c.src;
}

}  // namespace
}  // namespace corvane::rhai
