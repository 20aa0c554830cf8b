// Engine API: compiling, calling functions, natives, limits, threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "corvane/util/json.hpp"
#include "rhai/rhai_support.hpp"

namespace corvane::rhai {
namespace {

// Runs `fn` on a thread with the given stack size and waits for it.
void on_thread_with_stack(std::size_t stack, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    pthread_t t;
    // pthread_create passes a single void pointer, so the callable moves to the heap and the new
    // thread takes ownership of it.
    auto* heap_fn = new std::function<void()>(std::move(fn));
    // The lambda captures nothing, because only then does it convert to the plain function pointer
    // that pthread_create takes.
    ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return nullptr;
    }, heap_fn), 0);
    // Joining before the return lets callers pass lambdas that capture their locals by reference.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(RhaiEngine, CallFnRunsTopLevelThenTheFunction) {
    Engine engine;
    std::vector<std::string> printed;
    engine.on_print([&](std::string_view s) { printed.emplace_back(s); });
    // The print at the top level shows when that code runs, and the private function shows that
    // privacy is recorded in the listing without hiding the function from it.
    auto ast = engine.compile("let hidden = 1; print(\"top\"); fn run(a) { #{ content: a.x + 1 } } private fn helper(p, q) {}",
                              "tools/x.rhai");
    ASSERT_TRUE(ast.ok());
    EXPECT_EQ(ast->name(), "tools/x.rhai");
    auto fns = ast->functions();
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_EQ(fns[0].name, "run");
    EXPECT_EQ(fns[0].params, std::vector<std::string>{"a"});
    EXPECT_FALSE(fns[0].is_private);
    EXPECT_TRUE(fns[1].is_private);
    EXPECT_TRUE(ast->has_fn("helper"));
    // has_fn covers functions the script defines; the built-in print is not among them.
    EXPECT_FALSE(ast->has_fn("print"));
    auto r = engine.call_fn(*ast, "run", {Value(Value::Map{{"x", Value(41)}})});
    ASSERT_TRUE(r.ok()) << r.error().render();
    EXPECT_EQ(to_debug(*r), "#{\"content\": 42}");
    // Checked before the later calls, so the single "top" covers compilation and the first call_fn
    // together.
    EXPECT_EQ(printed, std::vector<std::string>{"top"});

    // The argument count is part of the lookup: run takes one parameter, so calling it with none
    // reports a missing function, not a bad argument.
    auto missing = engine.call_fn(*ast, "run", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().render(), "Function not found: run");
    EXPECT_EQ(missing.error().kind, ErrorKind::FunctionNotFound);

    // Private does not stop the host from calling a function by name. It does stop a script that
    // imports it, as the module test below shows.
    auto priv = engine.call_fn(*ast, "helper", {Value(1), Value(2)});
    EXPECT_TRUE(priv.ok());
}

TEST(RhaiEngine, ErrorsFromTheEntryFunctionAreWrappedOnce) {
    Engine engine;
    auto ast = engine.compile("fn run(a) {\n  let t = \"x\".trim();\n  t.len()\n}", "s");
    ASSERT_TRUE(ast.ok());
    auto r = engine.call_fn(*ast, "run", {Value(1)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().render(), "Error in call to function 'run': Function not found: len (()) (line 3, position 5)");
    // Unwrapping removes the "Error in call to function" layer, leaving the original kind and
    // signature for the host to inspect.
    const EvalError& inner = r.error().unwrap_outer_fn_wrapper();
    EXPECT_EQ(inner.kind, ErrorKind::FunctionNotFound);
    EXPECT_EQ(inner.signature, "len (())");
    EXPECT_TRUE(inner.catchable());
}

TEST(RhaiEngine, SyntaxErrorsCarryDescriptionAndPosition) {
    Engine engine;
    auto r = engine.compile("let x = (1 + 2;\n", "s");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description, "Expecting ')'");
    EXPECT_EQ(r.error().position.line, 1);
    // Column 15 is the semicolon, the token found where the closing parenthesis was expected;
    // columns count from 1.
    EXPECT_EQ(r.error().position.column, 15);
    EXPECT_EQ(r.error().render(), "Expecting ')' (line 1, position 15)");
    // Empty source is a valid script with no functions, not a syntax error.
    auto empty = engine.compile("", "e");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->functions().empty());
}

TEST(RhaiLimits, ExpressionDepthAtTopLevelAndInFunctions) {
    Engine engine;
    // Builds n parentheses around a single 1, so n is the nesting depth being tested: 256 is the
    // last depth accepted and 257 the first refused, both at the top level and in a function body.
    auto nested = [](int n) { return repeat("(", n) + "1" + repeat(")", n); };
    EXPECT_TRUE(engine.compile(nested(256)).ok());
    auto deep = engine.compile(nested(257));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().description, "Expression exceeds maximum nesting depth (256)");
    EXPECT_TRUE(engine.compile("fn f() { " + nested(256) + " }").ok());
    auto in_fn = engine.compile("fn f() { " + nested(257) + " }");
    ASSERT_FALSE(in_fn.ok());
    EXPECT_EQ(in_fn.error().description, "Expression exceeds maximum nesting depth (256)");
    // a flat chain of one precedence does not nest
    EXPECT_TRUE(engine.compile(repeat("1 + ", 5000) + "1").ok());
}

TEST(RhaiLimits, OperationsAreCountedPerCall) {
    Engine engine;
    // The budget leaves room for the loop of 100 rounds but not for the one of 1000, where the
    // counting of the loop's own work alone uses it up.
    engine.set_max_operations(1000);
    auto ast = engine.compile("fn run(n) { let i = 0; while i < n { i += 1; } i }", "s");
    ASSERT_TRUE(ast.ok());
    auto small = engine.call_fn(*ast, "run", {Value(100)});
    ASSERT_TRUE(small.ok()) << small.error().render();
    auto big = engine.call_fn(*ast, "run", {Value(1000)});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, ErrorKind::TooManyOperations);
    // Only the start of the message is compared, since the column depends on which operation in
    // the loop happens to reach the limit.
    EXPECT_TRUE(big.error().render().starts_with("Too many operations (line 1, position "));
    EXPECT_FALSE(big.error().catchable());
    // the next call starts from zero again
    EXPECT_TRUE(engine.call_fn(*ast, "run", {Value(100)}).ok());
    // not catchable by the script
    auto caught = engine.eval_text("try { let i = 0; loop { i += 1; } } catch { 1 }");
    // The catch block would have returned 1; the error must pass through it, or a script could
    // outrun its budget by catching the stop.
    ASSERT_FALSE(caught.ok());
    EXPECT_EQ(caught.error().kind, ErrorKind::TooManyOperations);

    // With no limit set, the same loop runs 100000 rounds to the end.
    Engine unlimited;
    auto ast2 = unlimited.compile("fn run(n) { let i = 0; while i < n { i += 1; } i }", "s");
    auto r = unlimited.call_fn(*ast2, "run", {Value(100000)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_debug(*r), "100000");
}

TEST(RhaiLimits, NestedValuesCopiedAndDroppedCountAsOperations) {
    Engine limited;
    limited.set_max_operations(20000);
    Engine unlimited;
    // Copying and dropping a value nested 100 levels deep costs 100 each time.
    const std::string deep = "let a = []; for i in 0..100 { a = [a]; } for i in 0..100 { let b = a; } 1";
    // The second loop makes 100 copies of a value 100 levels deep, which is 10000 operations for
    // the copies alone; dropping them and building the nest take the total past 20000.
    auto stopped = limited.eval_text(deep);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind, ErrorKind::TooManyOperations);
    // The same text finishes without a limit, so the stop above comes from the count and not from
    // the nesting itself.
    EXPECT_TRUE(unlimited.eval_text(deep).ok());
    // A flat array is one value, however long.
    auto flat = limited.eval_text("let a = []; a.pad(100000, 0); for i in 0..100 { let b = a; } a.len()");
    // Here 100 copies of a 100000-element array fit in the same budget, because the cost follows
    // nesting depth and not length.
    ASSERT_TRUE(flat.ok()) << flat.error().render();
    EXPECT_EQ(to_debug(*flat), "100000");
}

TEST(RhaiLimits, NativeWorkIsNotCounted) {
    Engine engine;
    // Fifty operations cover the two calls and the addition; the 200000 rounds spent inside the
    // native code must not be charged to the script.
    engine.set_max_operations(50);
    engine.register_fn("busy", {}, "i64", {}, [](NativeContext&, std::span<Value*>) -> NativeResult {
        std::int64_t s = 0;
        for (int i = 0; i < 100000; ++i) s += i;
        return Value(s);
    });
    auto r = engine.eval_text("busy() + busy()");
    ASSERT_TRUE(r.ok()) << r.error().render();
}

TEST(RhaiLimits, RecursionDepthOnASmallStack) {
    Engine engine;
    auto ast = engine.compile("fn down(n) { if n == 0 { 0 } else { 1 + down(n - 1) } }", "s");
    ASSERT_TRUE(ast.ok());
    on_thread_with_stack(2 * 1024 * 1024, [&] {
        // down(n) makes n + 1 nested calls, so 199 needs 200 levels and must fit in the 2 MiB
        // stack. Each return adds 1, giving 199. An argument of 300 goes beyond the default call
        // depth.
        auto ok = engine.call_fn(*ast, "down", {Value(199)});
        ASSERT_TRUE(ok.ok()) << ok.error().render();
        EXPECT_EQ(to_debug(*ok), "199");
        auto over = engine.call_fn(*ast, "down", {Value(300)});
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(over.error().kind, ErrorKind::StackOverflow);
        EXPECT_TRUE(over.error().render().starts_with("Stack overflow"));
        // Endless recursion inside a try must still end the script, so the catch value 1 is not an
        // acceptable result.
        auto caught = engine.eval_text("fn d(n) { d(n + 1) } try { d(0) } catch { 1 }");
        ASSERT_FALSE(caught.ok());
        EXPECT_EQ(caught.error().kind, ErrorKind::StackOverflow);
    });
}

TEST(RhaiLimits, NativeStackGuardStopsDeepEvaluation) {
    Engine engine;
    // Raising the call limit far above the 100000 levels requested leaves the native stack as what
    // ends the recursion. The error kind is the same as for too many call levels.
    engine.set_max_call_levels(1000000);
    // Eleven parentheses put each recursive call deeper inside its expression, so a single script
    // call involves more nested syntax than in the plain recursion test.
    auto ast = engine.compile(
        "fn down(n) { if n == 0 { 0 } else { " + repeat("(", 11) + "1 + down(n - 1)" + repeat(")", 11) + " } }", "s");
    ASSERT_TRUE(ast.ok());
    on_thread_with_stack(2 * 1024 * 1024, [&] {
        auto r = engine.call_fn(*ast, "down", {Value(100000)});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, ErrorKind::StackOverflow);
        // deep nesting in values: copies stop with the error, never crash
        auto deep = engine.eval_text("let a = []; for i in 0..1000 { a = [a]; } let t = to_string(a); t.len() > 0");
        // Either outcome is accepted, since how much stack a level needs varies between builds; a
        // failure must be the stack error and no other kind.
        if (!deep.ok()) {
            EXPECT_EQ(deep.error().kind, ErrorKind::StackOverflow);
        }
        // a value nested a million levels: display, equality, conversion and release stay within the stack
        Value v;
        // Each round moves the value built so far into a new one-element array. Moving matters,
        // because copying a deeply nested value throws, as checked below.
        for (int i = 0; i < 1000000; ++i) {
            Value::Array wrap;
            wrap.push_back(std::move(v));
            v = Value(std::move(wrap));
        }
        EXPECT_FALSE(to_display(v).empty());
        // The result is ignored; the comparison only has to return without exhausting the stack.
        values_equal(v, v);
        EXPECT_FALSE(value_to_json(v).ok());
        // A copy constructor has no error result to return, so a copy that is too deep throws
        // std::length_error. The original v is released when the lambda ends, still on the small
        // stack.
        EXPECT_THROW({ Value copy = v; (void)copy; }, std::length_error);
        // a long flat chain evaluates or stops with the error, never crashes
        auto chain = engine.eval_text(repeat("1 + ", 100000) + "1");
        if (!chain.ok()) {
            EXPECT_EQ(chain.error().kind, ErrorKind::StackOverflow);
        }
    });
}

TEST(RhaiNatives, DispatchByKindArityAndSpecificity) {
    Engine engine;
    // Each native answers with its own tag, so the result reveals which overload was chosen. The
    // inner lambda copies t because it outlives this call.
    auto tagged = [](std::string t) {
        return [t](NativeContext&, std::span<Value*> a) -> NativeResult { return Value(t); };
    };
    engine.register_fn("llm", {ArgKind::String}, "string", {true, true}, tagged("s"));
    engine.register_fn("llm", {ArgKind::String, ArgKind::String}, "string", {true, true}, tagged("ss"));
    // Any is the fallback: a map reaches it, while a string argument still selects the String
    // overload.
    engine.register_fn("llm", {ArgKind::Any}, "string", {true, true}, tagged("any"));
    // The declared return type is "()" yet the native returns a string and the rows expect that
    // string, so the declaration serves the signature listing and does not convert results.
    engine.register_fn("wait", {ArgKind::Int}, "()", {}, tagged("int"));
    engine.register_fn("word", {ArgKind::String}, "string", {}, tagged("str"));
    engine.register_fn("fail", {}, "()", {true}, [](NativeContext&, std::span<Value*>) -> NativeResult {
        return Err(RuntimeError{"it broke"});
    });
    // The tag is the pointer the host hands to call_fn as its last argument. Text run without one
    // gets a null tag, which the native must check before reading through it.
    engine.register_fn("tagged", {}, "Dynamic", {false, true}, [](NativeContext& c, std::span<Value*>) -> NativeResult {
        if (!c.tag()) return Err(RuntimeError{"no call context attached to this script call"});
        return Value(static_cast<std::int64_t>(*static_cast<const int*>(c.tag())));
    });
    // Calls back into the script through the context; a failure in the callback is turned into a
    // runtime error of this native.
    engine.register_fn("apply", {ArgKind::Fn, ArgKind::Any}, "Dynamic", {}, [](NativeContext& c, std::span<Value*> a) -> NativeResult {
        auto r = c.call_fn_ptr(*a[0], {*a[1]});
        if (!r) return Err(RuntimeError{r.error().render()});
        return *r;
    });
    // Kinds match without conversion, so 5.0 does not fit an Int parameter nor 'c' a String one. A
    // script function takes precedence over a native of the same name. In the last row the closure
    // captures n, which must still dispatch as a plain integer.
    testing::Row rows[] = {
        {"llm(\"p\")", "\"s\""},
        {"llm(\"p\", \"q\")", "\"ss\""},
        {"llm(#{prompt: 1})", "\"any\""},
        {"wait(5)", "\"int\""},
        {"wait(5.0)", "ERR Function not found: wait (f64) (line 1, position 1)"},
        {"word('c')", "ERR Function not found: word (char) (line 1, position 1)"},
        {"fail()", "ERR Runtime error: it broke (line 1, position 1)"},
        {"try { fail() } catch (e) { e }", "\"it broke\""},
        {"tagged()", "ERR Runtime error: no call context attached to this script call (line 1, position 1)"},
        {"fn word(x) { \"script\" } word(\"a\")", "\"script\""},
        {"fn f() { word(\"a\") } f()", "\"str\""},
        {"apply(|x| x + 1, 41)", "42"},
        {"let n = 1; let f = || n; wait(n)", "\"int\""},
    };
    for (const auto& row : rows) EXPECT_EQ(testing::outcome(engine, row.src), row.expected) << row.src;
    // The tag is borrowed, so it has to stay alive until call_fn returns.
    int tag = 7;
    auto ast = engine.compile("fn run() { tagged() }");
    auto r = engine.call_fn(*ast, "run", {}, &tag);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(to_debug(*r), "7");

    // same name and kinds replaces the entry
    engine.register_fn("wait", {ArgKind::Int}, "()", {}, tagged("replaced"));
    EXPECT_EQ(testing::outcome(engine, "wait(1)"), "\"replaced\"");
    auto sigs = engine.signatures();
    ASSERT_GE(sigs.size(), 4u);
    EXPECT_EQ(sigs[0], "llm(_: string) -> Result<string>");
    EXPECT_EQ(sigs[1], "llm(_: string, _: string) -> Result<string>");
    EXPECT_EQ(sigs[2], "llm(_: Dynamic) -> Result<string>");
    // Signatures follow registration order, and the replaced wait keeps its fourth place instead
    // of moving to the end.
    EXPECT_EQ(sigs[3], "wait(_: i64)");
}

TEST(RhaiNatives, NotFoldedBeforeTheRun) {
    Engine engine;
    std::atomic<int> calls{0};
    engine.register_fn("now", {}, "string", {}, [&](NativeContext&, std::span<Value*>) -> NativeResult {
        return Value(std::to_string(++calls));
    });
    auto ast = engine.compile("fn run() { now() }");
    ASSERT_TRUE(ast.ok());
    // Compiling must not run the native, even though it takes no arguments and could pass for a
    // constant. The counter then reaches 1 and 2, one step for each call.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(to_debug(*engine.call_fn(*ast, "run", {})), "\"1\"");
    EXPECT_EQ(to_debug(*engine.call_fn(*ast, "run", {})), "\"2\"");
}

TEST(RhaiConcurrency, ManyThreadsCallOneScript) {
    Engine engine;
    engine.register_fn("tag_value", {}, "i64", {false, true}, [](NativeContext& c, std::span<Value*>) -> NativeResult {
        return Value(static_cast<std::int64_t>(*static_cast<const int*>(c.tag())));
    });
    auto ast = engine.compile(
        "let shared_top = [1, 2, 3]; fn run(x) { let s = 0; for i in 0..200 { s += i; } let c = || x; "
        "#{tag: tag_value(), x: c.call(), s: s, top: \"lit\"} }");
    ASSERT_TRUE(ast.ok());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            int tag = t;
            for (int k = 0; k < 200; ++k) {
                auto r = engine.call_fn(*ast, "run", {Value(k)}, &tag);
                // Thread number and k make the expected text differ between calls, so state
                // leaking from one call to another shows up. The sum of 0 to 199 is 19900, and map
                // keys print in sorted order, not in the order written.
                std::string want = "#{\"s\": 19900, \"tag\": " + std::to_string(t) + ", \"top\": \"lit\", \"x\": " +
                                   std::to_string(k) + "}";
                if (!r.ok() || to_debug(*r) != want) ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(RhaiConcurrency, ABlockingNativeDoesNotHoldOtherCalls) {
    Engine engine;
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    // Signals that it has been entered, then spins until released, which keeps the slow call
    // inside native code for as long as the test wants.
    engine.register_fn("block", {}, "()", {}, [&](NativeContext&, std::span<Value*>) -> NativeResult {
        entered = true;
        while (!release) std::this_thread::yield();
        return Value();
    });
    auto ast = engine.compile("fn slow() { block(); 1 } fn fast() { 2 }");
    std::thread t([&] { EXPECT_TRUE(engine.call_fn(*ast, "slow", {}).ok()); });
    while (!entered) std::this_thread::yield();
    // Runs while slow is still blocked. If calls excluded each other, this one would wait for a
    // release that comes only after it, and the test would hang.
    auto r = engine.call_fn(*ast, "fast", {});
    EXPECT_TRUE(r.ok());
    release = true;
    t.join();
}

TEST(RhaiModules, ImportCachesAcrossCallsAndThreads) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("rhai_mod_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a script imports it.
        std::ofstream(dir / "util.rhai") << "export const K = 5; fn twice(x) { x * 2 } private fn secret() { 1 }";
    }
    Engine engine;
    engine.set_module_dir(dir);
    // The import names the file without its extension. K is 5, so twice gives 10 on each
    // evaluation.
    auto ast = engine.compile("import \"util\" as u; fn run() { 0 } u::twice(u::K)");
    ASSERT_TRUE(ast.ok());
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) {
                auto r = engine.eval(*ast);
                if (!r.ok() || to_debug(*r) != "10") ++bad;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Private functions of a module are reported as not found, the same as if they did not exist.
    EXPECT_EQ(testing::outcome(engine, "import \"util\" as u; u::secret()"),
              "ERR Function not found: u::secret () (line 1, position 24)");
    EXPECT_EQ(testing::outcome(engine, "import \"nothere\" as m;"),
              "ERR Module not found: \"nothere\" (line 1, position 1)");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::rhai
