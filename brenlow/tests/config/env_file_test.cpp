// The `.env` file: its grammar, where it is found, and that it never
// overrides a variable that is already set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "brenlow/config/env_file.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "support/temp_dir.hpp"

using namespace brenlow::config;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Parses with a map standing in for the process environment. An absent name gives nullopt, which
// is different from a variable set to the empty string. The map's transparent comparison allows a
// lookup by string_view.
Parsed parse_with(std::string_view text, const Env& env) {
    return parse(text, [&](std::string_view name) -> std::optional<std::string> {
        if (auto it = env.find(name); it != env.end()) return it->second;
        return std::nullopt;
    });
}

// Creates the parent folders first, since opening a stream does not. Binary mode keeps the line
// endings as the test wrote them on every platform.
void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(EnvFileParse, Grammar) {
    struct Case {
        const char* name;
        std::string text;
        Env env;
        std::vector<Assignment> expected;
        // Counted from 1; empty means that the text must parse to its end.
        std::optional<std::size_t> error_line;
    } cases[] = {
        {"plain lines", "A=1\nB = two\n", {}, {{"A", "1"}, {"B", "two"}}, {}},
        {"blanks and comments", "# note\n\n   \n\t# indented\nA=1", {}, {{"A", "1"}}, {}},
        {"comment after a blank ends the value; # inside stays", "A=x # c\nB=x#y\n", {}, {{"A", "x"}, {"B", "x#y"}}, {}},
        {"empty values", "A=\nB=#c\nC=   \nD= # c\n", {}, {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}, {}},
        {"export prefix and the key export", "export A=1\nexport=2\nexport  = 3\n\texport\tB=4\n", {},
         {{"A", "1"}, {"export", "2"}, {"export", "3"}, {"B", "4"}}, {}},
        {"key characters", "_a.B_9=v\n", {}, {{"_a.B_9", "v"}}, {}},
        {"double quotes: escapes", R"(A="a\nb\\\"\$\ c")", {}, {{"A", "a\nb\\\"$ c"}}, {}},
        {"single quotes: literal", R"(A='a\nb $X ${X}')", {{"X", "x"}}, {{"A", R"(a\nb $X ${X})"}}, {}},
        {"unquoted escapes", R"(A=a\ b\$c)", {}, {{"A", "a b$c"}}, {}},
        {"joined pieces", R"(A='x'"y"z'#')", {}, {{"A", "xyz#"}}, {}},
        {"quotes span lines", "A=\"l1\nl2\"\nB='m1\n\nm2'\nC=3", {}, {{"A", "l1\nl2"}, {"B", "m1\n\nm2"}, {"C", "3"}}, {}},
        {"braced substitution from an earlier line", "A=1\nB=${A}x\n", {}, {{"A", "1"}, {"B", "1x"}}, {}},
        {"the environment wins over the file", "A=1\nB=${A}x\n", {{"A", "E"}}, {{"A", "1"}, {"B", "Ex"}}, {}},
        {"a repeated key substitutes its first value", "A=1\nA=2\nB=$A\n", {}, {{"A", "1"}, {"A", "2"}, {"B", "1"}}, {}},
        {"bare substitution ends at a non-alphanumeric", "B=\"pre$A\"\nC=$A_x\nD=${A_x}\n", {{"A", "v"}, {"A_x", "w"}},
         {{"B", "prev"}, {"C", "v_x"}, {"D", "w"}}, {}},
        {"a lone $ disappears", "A=a$-b\nB=\"c$\"\nC=$\n", {}, {{"A", "a-b"}, {"B", "c"}, {"C", ""}}, {}},
        {"unknown variables are empty", "A=[$NOPE][${NOPE}]\n", {}, {{"A", "[][]"}}, {}},
        {"BOM and CRLF", "\xEF\xBB\xBF" "A=1\r\nB=\"x\r\ny\"\r\n", {}, {{"A", "1"}, {"B", "x\ny"}}, {}},
        {"key starting with a digit stops the load", "A=1\n1B=2\nC=3\n", {}, {{"A", "1"}}, 2},
        {"missing =", "A=1\nB 2\n", {}, {{"A", "1"}}, 2},
        {"text after the value", "A=b c\n", {}, {}, 1},
        {"unknown escape", "A=\"\\q\"\n", {}, {}, 1},
        {"quote open at the end", "A=1\nB='abc\nC=2\n", {}, {{"A", "1"}}, 2},
        {"${ without }", "A=${X\n", {}, {}, 1},
        {"the error line counts lines inside quotes", "A='x\ny'\n2=2\n", {}, {{"A", "x\ny"}}, 3},
        {"a line of export alone", "export\n", {}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_with(c.text, c.env);
        EXPECT_EQ(parsed.assignments, c.expected);
        // Stops the test when only one side has an error, because the check below dereferences the
        // expected line.
        ASSERT_EQ(parsed.error.has_value(), c.error_line.has_value());
        if (parsed.error) {
            EXPECT_EQ(parsed.error->line, *c.error_line);
        }
    }
}

// The word after the value makes this line malformed. The value may be a credential, so the reason
// must describe the fault without repeating it.
TEST(EnvFileParse, ErrorsNeverQuoteTheValue) {
    auto parsed = parse_with("TOKEN=s3cr3t-value junk\n", {});
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->reason.find("s3cr3t"), std::string::npos);
}

class EnvFileLoad : public ::testing::Test {
protected:
    // Every variable the files here name reads as unset, so set_env writes
    // only to these overrides and the process environment stays untouched.
    void SetUp() override {
        // A test whose file assigns another variable has to add the name here, since only listed
        // names are made to read as unset.
        for (const char* name : {"CVT_A", "CVT_B", "CVT_C", "CVT_D", "CVT_SET"}) env_.unset(name);
    }
    corvane::testkit::TempDir dir_;
    corvane::platform::ScopedEnv env_;
};

// CVT_SET keeps its environment value. The first CVT_A is applied, after which the second finds
// the variable set and is passed over. CVT_B joins both values, and the malformed fifth line ends
// the load before CVT_C.
TEST_F(EnvFileLoad, AppliesOnlyVariablesThatAreNotSet) {
    env_.set("CVT_SET", "from-environment");
    write_file(dir_.path() / ".env",
               "CVT_SET=from-file\nCVT_A=first\nCVT_A=second\nCVT_B=${CVT_SET}+${CVT_A}\n9BAD=x\nCVT_C=late\n");
    // Opened before the load, so that anything the load logged would be caught.
    corvane::log::ScopedCapture logs;
    load_env_file(dir_.path());
    using corvane::platform::get_env;
    EXPECT_EQ(get_env("CVT_SET"), "from-environment");
    EXPECT_EQ(get_env("CVT_A"), "first");
    EXPECT_EQ(get_env("CVT_B"), "from-environment+first");
    EXPECT_EQ(get_env("CVT_C"), std::nullopt);  // after the malformed line
    EXPECT_TRUE(logs->records().empty());       // silent, even on a malformed line
}

// The search starts in a/b, where .env is a folder and is passed over, and goes up to a/.env,
// which is a file. It stops there: the outer file is not merged in, so CVT_D is "middle".
TEST_F(EnvFileLoad, FoundInTheNearestParentPassingOverFolders) {
    write_file(dir_.path() / ".env", "CVT_D=outer\n");
    write_file(dir_.path() / "a" / ".env", "CVT_D=middle\n");
    fs::create_directories(dir_.path() / "a" / "b" / ".env");  // a folder of that name does not count
    const fs::path start = dir_.path() / "a" / "b";

    EXPECT_EQ(find_env_file(start), dir_.path() / "a" / ".env");
    EXPECT_EQ(find_env_file(dir_.path()), dir_.path() / ".env");
    load_env_file(start);
    EXPECT_EQ(corvane::platform::get_env("CVT_D"), "middle");
}

}  // namespace
