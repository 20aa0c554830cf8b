#pragma once
// Helpers for the Rhai interpreter tests: run a snippet and describe the
// outcome as text (the debug form of the value, or "ERR " + the rendering).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/rhai/engine.hpp"

namespace corvane::rhai::testing {

inline std::string outcome(const Engine& engine, const std::string& src) {
    auto ast = engine.compile(src, "test");
    if (!ast) return "SYNTAX " + ast.error().render();
    auto r = engine.eval(*ast);
    if (!r) return "ERR " + r.error().render();
    return to_debug(*r);
}

struct Row {
    const char* src;
    const char* expected;
};

// Expects every snippet to give its outcome.
inline void expect_rows(const Engine& engine, const std::vector<Row>& rows) {
    for (const auto& row : rows) EXPECT_EQ(outcome(engine, row.src), row.expected) << "script: " << row.src;
}

}  // namespace corvane::rhai::testing
