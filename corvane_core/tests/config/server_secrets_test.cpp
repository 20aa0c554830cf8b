// Secrets of the server configuration (API keys, and the values of the
// variables that `*_env` keys and the key search name) are never shown,
// logged or quoted in a failure. The `auth` section's tokens and passwords
// are the server's (brenlow/tests/identity/auth_secrets_test.cpp); here it
// is an unknown key, whose warning quotes none of them either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/config/write.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/provider/from_config.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "support/secrets_example.hpp"

using namespace corvane;

namespace {

// The example's secrets, and the values of the variables it names.
const std::vector<std::string> kSecrets = [] {
    auto all = corvane::testkit::kExampleSecrets;
    all.insert(all.end(), {"sk-env-6604", "adm-env-8815"});
    return all;
}();

const std::string& kServerYaml = corvane::testkit::kServerYamlWithSecrets;

::testing::AssertionResult free_of_secrets(const std::string& text) { return corvane::testkit::free_of(kSecrets, text); }

TEST(ServerConfigSecrets, ShownFormsBlankEverySecretAndKeepTheNames) {
    auto r = config_yaml::read_server_config_text(kServerYaml, "config/server.yaml");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::string shown[] = {
        config::json_text(r->config),        to_json_text(config::to_json(r->config)),
        to_json_text(config::json_value(r->config)),
        config::json_text(r->config.models), config::json_text(r->config.provider)};
    for (const auto& text : shown) EXPECT_TRUE(free_of_secrets(text));
    for (const auto& w : r->warnings) EXPECT_TRUE(free_of_secrets(w.text()));
    EXPECT_FALSE(free_of_secrets(config::json_text(r->config, {.keep_secrets = true})));
}

TEST(ServerConfigSecrets, FailuresDoNotQuoteKeys) {
    const char* inputs[] = {
        "provider:\n  api_key: [98765432]\n",
        "models:\n  big: {api_key: {k: 98765432}}\n",
    };
    for (const char* text : inputs) {
        auto r = config_yaml::read_server_config_text(text, "server.yaml");
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text().find("98765432"), std::string::npos) << r.error().text();
    }
}

TEST(ServerConfigSecrets, KeysFromTheEnvironmentAreNeverLogged) {
    platform::ScopedEnv env;
    env.set(config::kApiKeyEnv, "sk-env-6604").unset(config::kVendorApiKeyEnv).set("ADMIN_TOKENS", "adm-env-8815");
    log::ScopedCapture capture;
    auto r = config_yaml::read_server_config_text(kServerYaml, "config/server.yaml");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const config::ProviderConfig& small = r->config.models.at("small");
    EXPECT_EQ(small.resolve_api_key(), "sk-env-6604");
    EXPECT_NE(build_client(small), nullptr);
    EXPECT_NE(build_client(r->config.provider), nullptr);
    for (const auto& record : capture->records()) {
        std::string line = log::format_line(record);
        EXPECT_TRUE(free_of_secrets(line));
    }
}

}  // namespace
