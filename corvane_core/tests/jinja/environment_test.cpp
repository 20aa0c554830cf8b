// Environments: registration order and replacement, sharing between
// threads, and the value model (display text, JSON conversion).
#include <thread>

#include "jinja/jinja_test_support.hpp"

using corvane::Json;
using corvane::jinja::testing::check_rows;
using corvane::jinja::testing::render_with;
using corvane::jinja::testing::Row;
namespace jinja = corvane::jinja;

// Builds environments with filters, tests, functions and globals of their own, compiles templates
// against them and compares the rendered text. Most checks are rows of a template, its context as
// JSON text (empty for none) and the expected output, where a failure reads "ERR " and its
// message. What a builder registers belongs to the environment it builds, and a compiled template
// can be rendered many times, from several threads too. The value tests use the same rows for
// display text and call the JSON conversions directly for the way back.
TEST(JinjaEnvironment, LaterRegistrationReplacesEarlierAndBuiltIns) {
    auto env = jinja::EnvironmentBuilder()
                   .add_filter("upper", [](jinja::State&, const jinja::Value& v, jinja::Args&) -> corvane::Result<jinja::Value, jinja::Error> {
                       // Takes the place of the built-in "upper": 'a' gives "custom:a", while
                       // "lower", which nobody replaced, still gives "x".
                       return jinja::Value("custom:" + v.to_display());
                   })
                   .add_filter("twice", [](jinja::State&, const jinja::Value& v, jinja::Args&) -> corvane::Result<jinja::Value, jinja::Error> {
                       return jinja::Value("first");
                   })
                   .add_filter("twice", [](jinja::State&, const jinja::Value& v, jinja::Args&) -> corvane::Result<jinja::Value, jinja::Error> {
                       // The last registration under a name wins: 'ab' gives "abab", and the
                       // "first" of the filter above never appears.
                       return jinja::Value(v.to_display() + v.to_display());
                   })
                   .add_test("big", [](jinja::State&, const jinja::Value& v, jinja::Args&) -> corvane::Result<bool, jinja::Error> {
                       // The type is asked first, so as_int() is reached only for an integer.
                       return v.is_int() && v.as_int() > 100;
                   })
                   .add_function("answer", [](jinja::State&, jinja::Args&) -> corvane::Result<jinja::Value, jinja::Error> {
                       return jinja::Value(42);
                   })
                   .add_global("site", jinja::Value("corvane"))
                   .build();
    // The last row shows the order of lookup: a name in the context hides a global of the same
    // name.
    check_rows(env, {
        {"{{ 'a' | upper }} {{ 'ab' | twice }} {{ 'x' | lower }}", "", "custom:a abab x"},
        {"{{ 500 is big }} {{ 5 is big }} {{ answer() }} {{ site }}", "", "true false 42 corvane"},
        {"{{ site }}", R"({"site":"context wins"})", "context wins"},
    });
    // The default environment is untouched.
    EXPECT_EQ(render_with(jinja::default_environment(), "{{ 'a' | upper }}"), "A");
    // A bare environment has nothing.
    EXPECT_EQ(render_with(jinja::EnvironmentBuilder::bare().build(), "{{ 'a' | upper }}"),
              "ERR unknown filter: no filter named 'upper' (line 1)");
}

TEST(JinjaEnvironment, FiltersReceivePositionalAndKeywordArguments) {
    auto env = jinja::EnvironmentBuilder()
                   .add_filter("show", [](jinja::State&, const jinja::Value& v, jinja::Args& a) -> corvane::Result<jinja::Value, jinja::Error> {
                       // The piped value comes apart from the arguments, so a.positional starts
                       // with the 2 of show(2, 'x', k=[3]). The text grows from "1" to "1,2,x" and
                       // ends with ",k=[3]".
                       std::string out = v.to_display();
                       for (const auto& p : a.positional) out += "," + p.to_display();
                       for (const auto& [k, kv] : a.keyword) out += "," + k + "=" + kv.to_display();
                       return jinja::Value(out);
                   })
                   .build();
    check_rows(env, {{"{{ 1 | show(2, 'x', k=[3]) }}", "", "1,2,x,k=[3]"}});
}

TEST(JinjaEnvironment, SharedAcrossThreads) {
    auto env = jinja::EnvironmentBuilder()
                   .add_filter("tag", [](jinja::State&, const jinja::Value& v, jinja::Args&) -> corvane::Result<jinja::Value, jinja::Error> {
                       return jinja::Value("<" + v.to_display() + ">");
                   })
                   .build();
    // Compiled once and rendered by all the threads together, while they also compile the same
    // source against the same environment.
    auto shared = env->compile("{% for x in xs %}{{ x | tag }}{% endfor %}|{{ name | upper }}");
    ASSERT_TRUE(shared);
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    // One slot per thread, made before the threads start: no two threads write the same element,
    // so the counts need no lock.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it; the rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The context differs by thread and round, so output mixed up between renders
                // would show. Thread 2 in round 5 has to give "<2><5>|N2".
                const Json ctx = {{"xs", Json::array({t, i})}, {"name", "n" + std::to_string(t)}};
                const std::string expected = "<" + std::to_string(t) + "><" + std::to_string(i) + ">|N" + std::to_string(t);
                auto r1 = shared->render_json(ctx);
                auto own = env->compile("{% for x in xs %}{{ x | tag }}{% endfor %}|{{ name | upper }}");
                // A failed compile is passed on as a failed render, so that it is counted below
                // and no missing template is dereferenced.
                auto r2 = own ? own->render_json(ctx) : corvane::Result<std::string, jinja::Error>(corvane::Err{own.error()});
                if (!r1 || *r1 != expected || !r2 || *r2 != expected) ++failures[t];
            }
        });
    }
    // The counts are read only after the joins, when no thread can still be writing them.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(JinjaValues, DisplayText) {
    // Null reads "none" on its own but "null" inside a list. Integers go beyond 64 bits:
    // 18446744073709551615 plus 1 is exact. A map from JSON is shown with its keys sorted, while
    // one written in the template keeps its order. Inside a list the byte \xff, which is not valid
    // UTF-8, becomes the replacement character U+FFFD.
    check_rows({
        {"{{ x }}", R"({"x":true})", "true"},
        {"{{ x }}", R"({"x":null})", "none"},
        {"{{ x }}", R"({"x":3})", "3"},
        {"{{ x }}", R"({"x":3.0})", "3.0"},
        {"{{ x }}", R"({"x":0.1})", "0.1"},
        {"{{ x }}", R"({"x":1e20})", "1e+20"},
        {"{{ x }}", R"({"x":-2.5})", "-2.5"},
        {"{{ x }}", R"({"x":18446744073709551615})", "18446744073709551615"},
        {"{{ x + 1 }}", R"({"x":18446744073709551615})", "18446744073709551616"},
        {"{{ x }}", R"({"x":-9223372036854775808})", "-9223372036854775808"},
        {"{{ x }}", R"({"x":[1,"a",null,true,2.5,{"k":"v"}]})", R"([1, "a", null, true, 2.5, {"k": "v"}])"},
        {"{{ x }}", R"({"x":{"b":1,"a":"q\"uote"}})", R"({"a": "q\"uote", "b": 1})"},
        {"{{ {'b': 1, 'a': 2} }}", "", R"({"b": 1, "a": 2})"},
        // Texts inside a list or map are JSON strings, as the server writes them everywhere.
        {"{{ x }}", R"({"x":["t\tq\"b\\s\n\u0001\u007f é"]})", "[\"t\\tq\\\"b\\\\s\\n\\u0001\x7f é\"]"},
        {"{{ ['a\xff'] }}", "", "[\"a\xEF\xBF\xBD\"]"},
        {"{{ x }}", R"({"x":"text"})", "text"},
        {"[{{ x }}]", "", "[]"},
        {"{{ (1 / 3) }} {{ 1e300 * 1e300 }} {{ -1e300 * 1e300 }}", "", "0.3333333333333333 inf -inf"},
    });
}

TEST(JinjaValues, JsonConversionSortsObjectKeys) {
    auto v = jinja::Value::from_json(Json::parse(R"({"b":{"d":1,"c":2},"a":[1,{"z":0,"y":1}]})"));
    ASSERT_TRUE(v);
    // Keys are sorted at every depth, and the order of arrays is kept. The display text has a
    // space after commas and colons, which dump() below leaves out.
    EXPECT_EQ(v->to_display(), R"({"a": [1, {"y": 1, "z": 0}], "b": {"c": 2, "d": 1}})");
    auto back = v->to_json();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dump(), R"({"a":[1,{"y":1,"z":0}],"b":{"c":2,"d":1}})");
    auto big = jinja::Value::from_json(Json::parse("18446744073709551615"));
    ASSERT_TRUE(big);
    // The largest unsigned 64-bit number comes back as an unsigned integer, neither as a float nor
    // as text.
    EXPECT_TRUE(big->to_json()->is_number_unsigned());
    EXPECT_FALSE(jinja::Value::undefined().to_json()->is_string());
    EXPECT_TRUE(jinja::Value::undefined().to_json()->is_null());
}

TEST(JinjaValues, Truthiness) {
    // Containers are judged by whether they are empty and not by what they hold: [0] and {'a': 0}
    // are true. The eighth F is the undefined name, after seven values from the list.
    check_rows({
        {"{% for v in [none, false, 0, 0.0, '', [], {}] %}{{ 'T' if v else 'F' }}{% endfor %}{{ 'T' if missing else 'F' }}", "",
         "FFFFFFFF"},
        {"{% for v in [true, 1, 0.5, 'x', [0], {'a': 0}] %}{{ 'T' if v else 'F' }}{% endfor %}", "", "TTTTTT"},
    });
}
