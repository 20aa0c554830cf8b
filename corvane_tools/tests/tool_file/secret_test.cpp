// The SMTP password and the SQL tool's connection URL never reach a failure
// text or a written record, whatever shape they are given in.
#include <gtest/gtest.h>

#include <string>

#include "corvane/config/write.hpp"
#include "corvane_tools/sql/sql_tool_config.hpp"
#include "corvane_tools/tool_file/tool_config.hpp"

using namespace corvane;
using namespace corvane::tools;

namespace {

constexpr std::string_view kSecret = "Zq81secretPW";

// Values of the secret key that a reader must refuse or accept without
// ever repeating them.
const char* const kShapes[] = {
    "{secret}",           "'{secret}'",      "[{secret}]",         "{{a: {secret}}}", "!tag {secret}",
    "&a {secret}",        "'{secret}' # c",  "|\n    {secret}",    "[1, {{x: {secret}}}]",
};

std::string shape(const char* pattern) {
    std::string out = pattern;
    for (std::size_t at = out.find("{secret}"); at != std::string::npos; at = out.find("{secret}"))
        out.replace(at, 8, kSecret);
    for (std::size_t at = out.find("{{"); at != std::string::npos; at = out.find("{{")) out.replace(at, 2, "{");
    for (std::size_t at = out.find("}}"); at != std::string::npos; at = out.find("}}")) out.replace(at, 2, "}");
    return out;
}

// A failure never quotes the secret; with `written`, a record read is
// never written with it either.
void expect_hidden(const std::string& text, bool written = true) {
    auto r = read_tool_file(text);
    if (!r) {
        EXPECT_EQ(r.error().text().find(kSecret), std::string::npos) << r.error().text();
        return;
    }
    ASSERT_TRUE(*r) << text;
    if (!written) return;
    const std::string shown = to_json_text(tool_config_json((*r)->config));
    EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
}

}  // namespace

TEST(ToolSecrets, SmtpPasswordIsNeverShown) {
    for (const char* s : kShapes) {
        SCOPED_TRACE(shape(s));
        expect_hidden("kind: email_tool\nname: mail\nsmtp:\n  host: h\n  username: u\n  from: f\n  password: " +
                      shape(s) + "\n");
        // The same after a fault elsewhere in the file.
        expect_hidden("kind: email_tool\nname: mail\nsmtp:\n  host: h\n  password: " + shape(s) +
                      "\n  port: 70000\n");
    }
}

TEST(ToolSecrets, SqlUrlPasswordIsNeverShown) {
    for (const char* s : kShapes) {
        SCOPED_TRACE(shape(s));
        // A URL without a password part is shown as it is; it is only never quoted.
        expect_hidden("kind: sql_tool\nname: db\ndialect: postgres\nurl: " + shape(s) + "\n", false);
    }
    for (const char* s : {"postgres://app:{secret}@db/x", "\"postgres://app:{secret}@db:5432/x?a=1\"",
                          "'mysql://app:{secret}@db/x'", "\"postgres://db/x?user=app&password={secret}\"",
                          "host=db password={secret} dbname=x"}) {
        SCOPED_TRACE(shape(s));
        expect_hidden("kind: sql_tool\nname: db\ndialect: postgres\nurl: " + shape(s) + "\n");
        expect_hidden("kind: sql_tool\nname: db\ndialect: postgres\nurl: " + shape(s) + "\nreadonly: 1\n");
    }
    auto r = read_sql_tool_config("name: db\ndialect: mysql\nurl: \"mysql://app:" + std::string(kSecret) + "@db/x\"\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(config::json_text(*r).find(kSecret), std::string::npos);
    EXPECT_NE(config::json_text(*r, {.keep_secrets = true}).find(kSecret), std::string::npos);
    EXPECT_EQ(r->url->redacted(), "mysql://app:***@db/x");
}
