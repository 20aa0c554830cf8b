// server.yaml read from disk: a missing file is the defaults, any other file
// that cannot be used is a failure naming the file.
#include <gtest/gtest.h>

#include "corvane/server_config/server_config_file.hpp"
#include "support/laid_out_file.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::config;
using testkit::FileCase;
using testkit::lay_out;

namespace {

// Lays out a server.yaml in a temporary directory for a table row, reads it back and compares
// either the failure text or two fields of the result. A non-null `failure` picks the failure
// branch, so `from_file` and the limit in such a row are not compared. Two plain tests add a
// syntax error, whose position only has to be known, and the order of the model names.
struct ServerFileCase : FileCase {
    bool from_file;
    std::uint64_t concurrency_limit;  // when read
    const char* failure;              // after "<path>: ", nullptr when the read succeeds
};

class ServerConfigFile : public ::testing::TestWithParam<ServerFileCase> {};

TEST_P(ServerConfigFile, ReadsOrFailsNamingTheFile) {
    const auto& c = GetParam();
    testkit::TempDir dir;
    const auto path = lay_out(dir, c, "server.yaml");
    auto r = config_yaml::read_server_config(path);
    if (c.failure) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().file, path.string());
        EXPECT_EQ(r.error().text(), path.string() + ": " + c.failure);
        return;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->from_file, c.from_file);
    EXPECT_EQ(r->config.kernel.concurrency_limit, c.concurrency_limit);
}

// "missing" and "empty" both end with the default limit of 3, so only `from_file` tells them
// apart. In "bad_value" the column counts from 1: two spaces, the 17 letters of the key, the colon
// and a space fill 21 columns, which puts the opening quote at 22.
INSTANTIATE_TEST_SUITE_P(
    ServerConfig, ServerConfigFile,
    ::testing::Values(
        ServerFileCase{{"missing", nullptr, false}, false, 3, nullptr},
        ServerFileCase{{"empty", "", false}, true, 3, nullptr},
        ServerFileCase{{"limit", "kernel:\n  concurrency_limit: 8\n", false}, true, 8, nullptr},
        ServerFileCase{{"folder", nullptr, true}, false, 0, "cannot read the file: Is a directory (os error 21)"},
        ServerFileCase{{"not_utf8", "widget: {default_model: \xff}\n", false},
                       false,
                       0,
                       "cannot read the file: stream did not contain valid UTF-8"},
        ServerFileCase{{"bad_value", "kernel:\n  concurrency_limit: '8'\n", false},
                       false,
                       0,
                       "kernel.concurrency_limit: invalid type: string \"8\", expected u64 at line 2 column 22"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerConfigFile, ABrokenDocumentIsAFailureWithItsPosition) {
    testkit::TempDir dir;
    const auto path = dir.write("server.yaml", "kernel:\n  live_reload: [\n");
    auto r = config_yaml::read_server_config(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().file, path.string());
    EXPECT_TRUE(r.error().mark.known()) << r.error().text();
}

TEST(ServerConfigFile, ModelsAreWalkedInByteOrderOfTheirNames) {
    auto r = config_yaml::read_server_config_text("models:\n  b: {}\n  a: {}\n  B: {}\n  _: {}\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::vector<std::string> names;
    // The bytes are B 0x42, _ 0x5F, a 0x61 and b 0x62, so an order that ignores case or keeps the
    // order of the document would fail here.
    for (const auto& [name, _] : r->config.models) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b"}));
}

}  // namespace
