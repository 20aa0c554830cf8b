// The admin tokens and login passwords of server.yaml's `auth` section are
// never shown or quoted in a failure; the names beside them stay visible.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenlow/startup/server_sections.hpp"
#include "corvane/config/write.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "support/secrets_example.hpp"

using namespace corvane;
using brenlow::identity::kServerAuth;

namespace {

// Reads server configuration text that holds known secrets, writes the result as JSON by several
// routes and searches each text for those secrets. A second test feeds auth sections that must be
// rejected and searches the error text for the value they contain. The first test also looks for
// names that must survive, so blanking the whole section would fail.
const std::string& kServerYaml = corvane::testkit::kServerYamlWithSecrets;

::testing::AssertionResult free_of_secrets(const std::string& text) {
    return corvane::testkit::free_of(corvane::testkit::kExampleSecrets, text);
}

TEST(AuthSecrets, ShownFormsBlankEverySecretAndKeepTheNames) {
    auto r = config_yaml::read_server_config_text(kServerYaml, "config/server.yaml");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto& auth = kServerAuth.of(r->config);
    // Makes sure the secrets really reached the config. Without this the searches below could pass
    // on text that never held them.
    ASSERT_EQ(auth.admin_tokens.at("support").token(), "tok-scoped-2290");
    ASSERT_EQ(auth.users.at("anna").password(), "pw-plain-3318");
    const std::string shown[] = {config::json_text(r->config), to_json_text(config::to_json(r->config)),
                                 to_json_text(config::json_value(r->config)), config::json_text(auth)};
    for (const auto& text : shown) EXPECT_TRUE(free_of_secrets(text));
    const std::string visible = config::json_text(auth);  // what is not secret stays visible
    for (const char* name : {"ops", "support", "helpdesk", "anna", "boris", "ADMIN_TOKENS", "WEB_SECRET"})
        EXPECT_NE(visible.find(name), std::string::npos) << name << " missing in " << visible;
    for (const auto& w : r->warnings) EXPECT_TRUE(free_of_secrets(w.text()));
    // The counterpart of the checks above: with keep_secrets the same writer shows the secrets,
    // which proves that the search is able to find them.
    EXPECT_FALSE(free_of_secrets(config::json_text(auth, {.keep_secrets = true})));
}

// One number serves as the secret in every input, so one search covers them all; 98765432.5 is
// caught too, because it contains the same digits.
TEST(AuthSecrets, FailuresDoNotQuoteTokensOrPasswords) {
    const char* inputs[] = {
        "auth:\n  admin_tokens:\n    ops: 98765432\n",
        "auth:\n  admin_tokens:\n    ops: {token: 98765432}\n",
        "auth:\n  admin_tokens:\n    ops: {token: 98765432, token: 98765432}\n",
        "auth:\n  admin_tokens:\n    ops: [98765432]\n",
        "auth:\n  users:\n    anna: 98765432.5\n",
        "auth:\n  users:\n    anna: {password: 98765432}\n",
    };
    for (const char* text : inputs) {
        auto r = config_yaml::read_server_config_text(text, "server.yaml");
        // Stops at the first input that is accepted, since the next line needs an error to read.
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text().find("98765432"), std::string::npos) << r.error().text();
    }
}

}  // namespace
