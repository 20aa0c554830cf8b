// The sections of server.yaml that the server's areas register with its
// reader (`auth`, `proxy`, `inbound`, `widget`, `chat`, `listener`, `routes`,
// `scripts`): the cases of the fixture file that read them, the written forms
// with every section in its place, and what a read does with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenlow/startup/server_sections.hpp"
#include "corvane/config/config_dir.hpp"
#include "corvane/config/write.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "support/fixture_file.hpp"
#include "support/record_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

using corvane::Json;
using corvane::config::ServerConfig;
using corvane::testkit::RecordOutput;

// As the core's reader of the fixture files gives it: the configuration,
// whether it equals the defaults, and the warnings of the read.
RecordOutput read_server_sections(const Json& c) {
    auto r = corvane::config_yaml::read_server_config_text(corvane::testkit::text_of(c.at("yaml")));
    if (!r) return corvane::Err{std::move(r.error())};
    Json warnings = Json::array();
    for (const auto& w : r->warnings) warnings.push_back(w.text());
    return Json{{"is_default", r->config == ServerConfig{}},
                {"config", corvane::config::to_json(r->config, {.keep_secrets = true})},
                {"warnings", warnings}};
}

std::vector<corvane::testkit::RecordCase> server_section_cases() {
    std::vector<corvane::testkit::RecordCase> out;
    for (const char* file : {"server_config.json", "server_auth.json"}) {
        const Json cases =
            corvane::testkit::load_json_file(std::string(BRENLOW_TEST_DIR) + "/fixtures/config/" + file);
        for (const auto& c : cases) out.push_back({file, c});
    }
    return out;
}

class ServerSectionFixture : public ::testing::TestWithParam<corvane::testkit::RecordCase> {};

TEST_P(ServerSectionFixture, ReadsAsExpected) {
    corvane::testkit::check_record_case({{"server_config", read_server_sections}}, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(Config, ServerSectionFixture, ::testing::ValuesIn(server_section_cases()),
                         corvane::testkit::record_case_name);

TEST(ServerSections, AreWrittenAfterTheRecordsKeysInTheirOrder) {
    const std::string defaults = corvane::config::json_text(ServerConfig{});
    const Json written = Json::parse(defaults);
    std::vector<std::string> keys;
    for (const auto& [key, _] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"provider", "models", "kernel", "logging", "auth", "proxy", "tools",
                                              "inbound", "widget", "chat", "feedback", "listener", "routes", "scripts",
                                              "cron"}));
    EXPECT_EQ(corvane::config::to_json(ServerConfig{}).dump(), defaults);

    auto r = corvane::config_yaml::read_server_config_text(
        "scripts: {rhai_max_value_bytes: 1}\nchat: {turn_wait_secs: 2}\nproxy: {allow_hosts: [a.example]}\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(brenlow::startup::kServerScripts.of(r->config).rhai_max_value_bytes, 1u);
    EXPECT_EQ(brenlow::chat::kServerChat.of(r->config).turn_wait_secs, 2u);
    EXPECT_EQ(brenlow::proxy::kServerProxy.of(r->config).allow_hosts, std::vector<std::string>{"a.example"});
    EXPECT_EQ(brenlow::routes::kServerRoutes.of(r->config).handler_threads, 16u);  // absent: the default
    EXPECT_EQ(corvane::config::to_json(r->config).dump(), corvane::config::json_text(r->config));

    ServerConfig changed = r->config;
    EXPECT_EQ(changed, r->config);
    brenlow::listener::kServerListener.in(changed).max_connections = 1;
    EXPECT_NE(changed, r->config);
}

TEST(ServerSections, ALimitPastSixtyFourBitsFailsTheRead) {
    auto r = corvane::config_yaml::read_server_config_text("listener: {max_connections: 18446744073709551616}\n",
                                                           "server.yaml");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "server.yaml: listener.max_connections: invalid value: integer `18446744073709551616`, expected "
              "u64 at line 1 column 29");
}

TEST(ServerConfigFile, TheRootOfTheTreeLocatesTheFile) {
    corvane::testkit::TempDir dir;
    dir.write("cfg/server.yaml", "widget: {default_model: support}\n");
    auto r = corvane::config_yaml::read_server_config(corvane::config::ConfigDir{dir.path() / "cfg"}.server_yaml());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(brenlow::pages::kServerWidget.of(r->config).default_model, "support");
}

}  // namespace
