// Work that used to escape a script's limits: loops inside the engines' own
// code that never reached the operation count, copies of nested values that
// cost a step each whatever their size, and values nested deeper than a
// conversion can follow. Every call ends with its error, and the one thread
// that ran them all is free for the next script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "corvane/route/handler.hpp"
#include "corvane/script_engine/script.hpp"
#include "corvane/script_engine/script_pool.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;

namespace {

constexpr std::uint64_t kMaxOperations = 1'000'000;
// Far beyond what all the calls together need once their limits hold (a few
// seconds in a sanitizer build), and inside ctest's limit for the test: only
// a call that its limit never reaches is still running then.
constexpr auto kHangGuard = std::chrono::seconds(100);

enum class Form { Tool, Route };

struct Hostile {
    std::string file;
    std::string source;
    Form form;
    std::string error;  // the start of the failure text; "@" stands for "script '<path>'"
};

// The outcome of one call as text: "ok " and the result, or the error.
std::string call(const std::filesystem::path& path, Form form) {
    auto script = script_engine::Script::compile(path, kMaxOperations);
    if (!script) return "compile: " + script.error();
    if (form == Form::Tool) {
        std::vector<Json> args;
        args.push_back(Json::object());
        auto r = script->call("run", std::move(args), {});
        return r ? "ok " + r->dump() : r.error();
    }
    route::HttpRoute route{std::move(*script), "hostile", "GET", "/ext/hostile", {}, config::RouteAuth::Public,
                           std::nullopt, 1000, 1024, Json::object()};
    auto r = route::call_handler(route, Json::object(), {});
    return r ? std::string("ok") : r.error();
}

}  // namespace

TEST(RunawayWork, EveryCallEndsWithItsErrorAndFreesItsThread) {
    // Sparse arrays and array-likes: a length of 2^32 - 1 or 2^53 - 1 with
    // nothing stored, walked index by index inside the engine; and walks
    // over stored elements that one step of the script repeats.
    const char* engine_loops[] = {
        "return new Array(4294967295).join('');",
        "return String(new Array(4294967295));",
        "return new Array(4294967295).indexOf(1);",
        "return new Array(4294967295).lastIndexOf(1);",
        "return new Array(4294967295).includes(1);",
        "return Array.prototype.indexOf.call({length: 2 ** 53 - 1}, 1);",
        "return Array.prototype.join.call({length: 2 ** 32 - 1}, '');",
        "new Array(4294967295).forEach(x => x);",
        "return new Array(4294967295).every(x => true);",
        "return new Array(4294967295).some(x => false);",
        "return new Array(4294967295).map(x => x).length;",
        "return new Array(4294967295).filter(x => x).length;",
        "return new Array(4294967295).reduce((a, b) => a, 0);",
        "return new Array(4294967295).reduceRight((a, b) => a, 0);",
        "return new Array(4294967295).reduce((a, b) => a);",
        "return [].concat(new Array(4294967295)).length;",
        "return new Array(4294967295).slice(0).length;",
        "return new Array(4294967295).splice(0).length;",
        "return new Array(4294967295).copyWithin(0, 1).length;",
        "return new Array(4294967295).reverse().length;",
        "return new Array(4294967295).flat().length;",
        "return new Array(4294967295).flatMap(x => x).length;",
        "return new Array(4294967295).sort().length;",
        "return Array.prototype.shift.call({length: 2 ** 32 - 1});",
        "return Array.prototype.unshift.call({length: 2 ** 32 - 2}, 1);",
        "return String.raw({raw: {length: 2 ** 32 - 1}});",
        "return JSON.stringify({}, new Array(4294967295));",
        // each name of a replacer array is looked up in the names before it
        "const k = []; for (let i = 0; i < 100000; i++) k.push('k' + i); return JSON.stringify({}, k);",
        "const a = new Array(1000000).fill(0); for (;;) a.indexOf(1);",
        // the interrupt cannot be caught
        "try { return new Array(4294967295).indexOf(1); } catch (e) { return 'caught'; }",
    };
    std::vector<Hostile> cases;
    for (const char* body : engine_loops)
        cases.push_back({"loop.js", "function run(args) { " + std::string(body) + " }", Form::Tool,
                         "@ error in run: Error: interrupted"});
    const Hostile more[] = {
        // nested deeper than the engine's stack: its own JSON.stringify, and
        // the conversion of a route's result (whose text is the engine's alone)
        {"stringify.js",
         "function run() { let a = []; for (let i = 0; i < 300000; i++) a = [a]; return JSON.stringify(a).length; }",
         Form::Tool, "@ error in run: Error: stack overflow"},
        {"stringify_object.js",
         "function run() { let a = {}; for (let i = 0; i < 300000; i++) a = {a}; return JSON.stringify(a).length; }",
         Form::Tool, "@ error in run: Error: stack overflow"},
        {"deep_result.js", "function handler(r) { let a = []; for (let i = 0; i < 150000; i++) a = [a]; return a; }",
         Form::Route, "Error: stack overflow"},
        // each step copies and drops the whole value built so far
        {"nest.rhai", "fn run(args) { let a = []; for i in 0..200000 { a = [a]; } a.len() }", Form::Tool,
         "@ error in run: Too many operations"},
        {"nest_map.rhai", "fn run(args) { let a = #{}; for i in 0..200000 { a = #{a: a}; } a.len() }", Form::Tool,
         "@ error in run: Too many operations"},
        {"nest_push.rhai",
         "fn run(args) { let a = []; for i in 0..200000 { let b = []; b.push(a); a = b; } a.len() }", Form::Tool,
         "@ error in run: Too many operations"},
        {"nest_route.rhai", "fn handler(r) { let a = []; for i in 0..200000 { a = [a]; } a }", Form::Route,
         "@ error in handler: Too many operations"},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));

    testkit::TempDir dir;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < cases.size(); ++i)
        paths.push_back(dir.write(std::to_string(i) + "_" + cases[i].file, cases[i].source));

    // One thread for everything, the last job a short script: it runs only
    // once every hostile call has given the thread back.
    auto pool = std::make_unique<script_engine::ScriptPool>(1);
    std::vector<std::string> outcomes(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        pool->post([&, i] { outcomes[i] = call(paths[i], cases[i].form); });
    const auto after = dir.write("after.rhai", "fn run(args) { 6 * 7 }");
    std::promise<std::string> next;
    auto next_done = next.get_future();
    pool->post([&] { next.set_value(call(after, Form::Tool)); });

    if (next_done.wait_for(kHangGuard) != std::future_status::ready) {
        ADD_FAILURE() << "a hostile call is still running";
        pool.release();  // its thread cannot be joined; the process ends it
        return;
    }
    EXPECT_EQ(next_done.get(), "ok 42");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string expected = cases[i].error;
        if (expected.starts_with("@")) expected.replace(0, 1, "script '" + paths[i].string() + "'");
        EXPECT_TRUE(outcomes[i].starts_with(expected)) << cases[i].source << "\n  " << outcomes[i];
    }
}
