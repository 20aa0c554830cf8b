#pragma once
// Helpers for the template engine tests: render a template against a JSON
// context and get either the output or "ERR <kind>: <message>".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/jinja.hpp"
#include "corvane/jinja/retype.hpp"
#include "corvane/util/json.hpp"

namespace corvane::jinja::testing {

inline std::string outcome(const Result<std::string, Error>& r) {
    if (r) return *r;
    return "ERR " + r.error().to_string();
}

inline std::string render_with(const std::shared_ptr<const Environment>& env, std::string_view tmpl,
                               std::string_view context_json = "{}") {
    const Json ctx = Json::parse(context_json);
    auto t = env->compile(tmpl);
    if (!t) return "ERR " + t.error().to_string();
    return outcome(t->render_json(ctx));
}

inline std::string render(std::string_view tmpl, std::string_view context_json = "{}") {
    static const auto env = default_environment();
    return render_with(env, tmpl, context_json);
}

// One table row: template, context as JSON text, expected output (or an
// "ERR ..." prefix to match the error text's beginning).
struct Row {
    std::string tmpl;
    std::string context;
    std::string expected;
};

inline void check_rows(const std::shared_ptr<const Environment>& env, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        const std::string got = render_with(env, row.tmpl, row.context.empty() ? "{}" : row.context);
        if (row.expected.rfind("ERR ", 0) == 0) {
            EXPECT_EQ(got.substr(0, row.expected.size()), row.expected) << "template: " << row.tmpl;
        } else {
            EXPECT_EQ(got, row.expected) << "template: " << row.tmpl;
        }
    }
}

inline void check_rows(const std::vector<Row>& rows) {
    static const auto env = default_environment();
    check_rows(env, rows);
}

// An environment made by `setup` on a fresh builder.
template <class Setup>
std::shared_ptr<const Environment> env_with(Setup setup) {
    EnvironmentBuilder b;
    setup(b);
    return b.build();
}

// A whole-value template (JSON with templates in its strings) rendered
// against a JSON context, as compact JSON text or "ERR <kind>: <message>".
inline std::string json_template(const std::shared_ptr<const Environment>& env, const char* tmpl,
                                 const char* context, RetypeRule rule) {
    auto r = render_json_template(*env, Json::parse(tmpl), *Context::from_json(Json::parse(context)), rule,
                                  "<string>");
    if (!r) return "ERR " + r.error().to_string();
    return r->dump();
}

// `s` written `n` times in a row.
inline std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace corvane::jinja::testing
