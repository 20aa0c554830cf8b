// The value-size limit: strings, blobs, arrays and maps, grown by operators,
// in place, by natives and by callbacks.
#include <gtest/gtest.h>

#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

using testing::outcome;

constexpr std::size_t kLimit = 4096;

const Engine& limited() {
    static const Engine* engine = [] {
        auto* e = new Engine;
        e->set_max_value_bytes(kLimit);
        return e;
    }();
    return *engine;
}

}  // namespace

TEST(RhaiValueLimit, EveryWayOfGrowingAValueStopsAtTheLimit) {
    struct Case {
        const char* src;
        const char* error;  // what the rendering holds
    };
    const Case cases[] = {
        // strings
        {"let s = \"x\"; loop { s += s; }", "Length of string too large (line 1, position "},
        {"let s = \"\"; loop { s += \"abc\"; }", "Length of string too large"},
        {"let s = \"ab\"; loop { s = s + s; }", "Length of string too large"},
        {"let s = \"abcdefgh\"; loop { s = `${s}${s}`; }", "Length of string too large"},
        {"let s = \"\"; loop { s.append(\"abcd\"); }", "Length of string too large"},
        {"let s = \"x\"; s.pad(100000, \"y\"); s", "Length of string too large"},
        {"let s = \"\"; s.pad(1000, \"a\"); s.replace(\"a\", \"0123456789abcdef\"); s", "Length of string too large"},
        // a string inside an array: the string or the array is the first to be found too large
        {"let a = [\"\"]; loop { a[0] += \"abcdefgh\"; }", " too large"},
        // blobs
        {"blob(1000000)", "Size of blob too large"},
        {"blob(1000000, 7)", "Size of blob too large"},
        {"let b = blob(); loop { b.push(1); }", "Size of blob too large"},
        {"let b = blob(); loop { b += 255; }", "Size of blob too large"},
        // arrays
        {"let a = []; loop { a.push(1); }", "Size of array too large"},
        {"let a = []; loop { a += [1, 2, 3]; }", "Size of array too large"},
        {"let a = [1]; loop { a = a + a; }", "Size of array too large"},
        {"let a = []; a.pad(1000000000000, 0); a", "Size of array too large"},
        {"let a = []; let s = \"0123456789\"; loop { a.push(s); }", "Size of array too large"},
        {"let a = []; let b = []; loop { a.push(1); b.push(2); }", "Size of array too large"},
        {"let a = [[]]; loop { a[0].push(1); }", "Size of array too large"},
        {"range(0, 100000, 1)", "Size of array too large"},
        {"(0..1000000000000).to_array()", "Size of array too large"},
        {"let s = \"\"; s.pad(3000, \"a\"); s.split(\"\")", "Size of array too large"},
        {"let s = \"\"; s.pad(3000, \"a\"); s.to_chars()", "Size of array too large"},
        {"let s = \"\"; s.pad(3000, \"a,\"); s.split(\",\")", "Size of array too large"},
        {"let b = blob(3000); b.to_array()", "Size of array too large"},
        {"let a = []; a.pad(50, 0); let s = \"\"; s.pad(1000, \"x\"); a.map(|v| s)", "Size of array too large"},
        {"let a = []; a.pad(50, 0); let s = \"\"; s.pad(1000, \"x\"); zip(a, a, |x, y| s)", "Size of array too large"},
        // maps
        {"let m = #{}; let i = 0; loop { m[\"k\" + i] = i; i += 1; }", "Size of object map too large"},
        {"let m = #{}; let n = #{ a: \"0123456789\" }; loop { m.mixin(n); n = #{ b: n }; }",
         "Size of object map too large"},
        {"let m = #{ list: [] }; loop { m.list.push(\"abcdefgh\"); }", "Size of object map too large"},
        {"let m = #{ a: [] }; let i = 0; loop { m.a += [i]; i += 1; }", "Size of object map too large"},
        // the script cannot catch it
        {"try { let s = \"x\"; loop { s += s; } } catch { 1 }", "Length of string too large"},
        {"fn grow(s) { grow(s + s) } grow(\"x\")", "Length of string too large"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(limited(), c.src);
        EXPECT_TRUE(got.starts_with("ERR ") && got.find(c.error) != std::string::npos) << c.src << "\n  got: " << got;
    }
}

TEST(RhaiValueLimit, ValuesUnderTheLimitAndTheErrorKind) {
    const testing::Row fits[] = {
        {"let a = []; for i in 0..20 { a.push(i); } a.len()", "20"},
        {"let s = \"\"; s.pad(4000, \"a\"); s.len()", "4000"},
        // more goes in over the call than the limit, never at once
        {"let a = []; for i in 0..100 { a.push(i); if a.len() > 40 { a.clear(); } } a.len()", "18"},
        // many short-lived values: only what a call holds counts
        {"let n = 0; for i in 0..2000 { let s = \"\"; s.pad(2000, \"x\"); n += s.len(); } n", "4000000"},
        {"let s = \"\"; s.pad(3000, \"a\"); s.split(\"x\").len()", "1"},
    };
    for (const auto& row : fits) EXPECT_EQ(outcome(limited(), row.src), row.expected) << row.src;

    auto failed = limited().eval_text("let s = \"x\"; loop { s += s; }");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ErrorKind::DataTooLarge);
    EXPECT_FALSE(failed.error().catchable());

    Engine unlimited;
    EXPECT_EQ(unlimited.max_value_bytes(), 0u);
    EXPECT_EQ(outcome(unlimited, "let s = \"x\"; for i in 0..20 { s += s; } s.len()"), "1048576");
    EXPECT_EQ(outcome(unlimited, "let a = []; a.pad(100000, 0); a.len()"), "100000");
}

TEST(RhaiValueLimit, MeasuresNestedValuesWithoutRecursionAndSharedCellsOnce) {
    // a closure kept in the variable it captured closes a cycle
    EXPECT_EQ(outcome(limited(), "let f = 0; f = || f; let a = []; for i in 0..10 { a.push(f); } a.len()"), "10");

    // A value nested far deeper than a recursive walk could follow on this
    // thread's stack is measured all the same: 200 000 levels, then 8 MB more.
    Engine engine;
    engine.set_max_value_bytes(16'000'000);
    auto ast = engine.compile("fn run(x) { let b = blob(8000000); x.push(b); x.len() }", "s");
    ASSERT_TRUE(ast.ok());
    Value deep;
    for (int i = 0; i < 200000; ++i) {
        Value::Array level;
        level.push_back(std::move(deep));
        deep = Value(std::move(level));
    }
    std::vector<Value> args;
    args.push_back(std::move(deep));  // an initializer list would copy it, recursively
    auto r = engine.call_fn(*ast, "run", std::move(args));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::DataTooLarge);
    EXPECT_TRUE(r.error().render().starts_with("Size of array too large (line 1, position ")) << r.error().render();
}

}  // namespace corvane::rhai
