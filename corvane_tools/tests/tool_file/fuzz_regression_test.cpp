// Inputs run the way the fuzz target (fuzz/tool_config_fuzz.cpp) runs them:
// the first parse, every kind's record, the loader's path. Each ends in a
// record or a failure text. Inputs that once failed the target are kept here;
// so are the hostile shapes it was seeded with.
#include <gtest/gtest.h>

#include <string>

#include "corvane/config/write.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"

namespace corvane::tools {
namespace {

struct FuzzCase {
    std::string text;
    std::string expected;  // the loader's outcome: "<kind> ok", "none" or "ERR <failure>"
};

std::string run_like_fuzzer(const std::string& text) {
    for (std::string_view kind : kToolKinds) {
        auto config = read_tool_config(kind, text);
        if (*config) (void)to_json_text(tool_config_json(**config));
    }
    auto file = read_tool_file(text);
    if (!file) return "ERR " + file.error().text();
    if (!*file) return "none";
    (void)to_json_text(tool_config_json((*file)->config));
    return std::string((*file)->kind()) + " ok";
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string web_fetch_with_condition(const std::string& when) {
    return "name: n\ndescription: d\nparameters:\nfetch:\n  path_opt:\n    - when: " + when +
           "\n      value: x\nsource: [json]\n";
}

std::string laughs() {
    std::string text = "kind: trace_tool\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 10; ++i) {
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) text += std::string(j ? ", " : "") + "*a" + std::to_string(i - 1);
        text += "]\n";
    }
    return text;
}

TEST(ToolConfigFuzzRegressions, EndInARecordOrAFailure) {
    const std::vector<FuzzCase> cases = {
        // conditions nested as deep as the reader allows, and one level more
        {web_fetch_with_condition(repeat("{not: ", 120) + "{has: q}" + repeat("}", 120)), "pagedrift ok"},
        {web_fetch_with_condition(repeat("{not: ", 130) + "{has: q}" + repeat("}", 130)),
         "ERR recursion limit exceeded at line 6 column 757"},
        // aliases that multiply
        {laughs(), "ERR a5[0][1][3][1][1]: repetition limit exceeded at line 3 column 15"},
        // bytes that are no text
        {"kind: email_tool\nname: \xff\xfe\n", "ERR invalid leading UTF-8 octet at line 2 column 7"},
        {std::string("kind: trace_tool\nname: a\0b\n", 27), "ERR control characters are not allowed at line 2 column 8"},
        // tagged keys and values
        {"!a kind: !b trace_tool\n!c name: !d x\n",
         "ERR invalid type: tagged value `!a`, expected any valid JSON value at line 1 column 1"},
        {"kind: trace_tool\nname: !d x\n", "ERR name: invalid type: tagged value `!d`, expected any valid JSON value at line 2 column 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_like_fuzzer(c.text), c.expected) << "text: " << c.text;
}

}  // namespace
}  // namespace corvane::tools
