#pragma once
// An example server.yaml with a secret in every place one can stand (API
// keys, admin tokens, passwords), and the check that a text shows none of
// the given secrets: for the tests of the core's records and the server's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::testkit {

inline const std::string kServerYamlWithSecrets = R"(provider:
  api_key: sk-inline-5521
models:
  big: {model: m, api_key: sk-model-7730}
  small: {model: s}
kernel:
  concurrency_limit: 0
auth:
  admin_token_env: ADMIN_TOKENS
  admin_tokens:
    ops: 'tok-plain-1187'
    support: {token: tok-scoped-2290, templates: [helpdesk]}
  users:
    anna: pw-plain-3318
    boris: {password: pw-scoped-4471}
  web_user_secret_env: WEB_SECRET
inbound:
  token_env: INBOUND_TOKEN
)";

// The secrets written in kServerYamlWithSecrets.
inline const std::vector<std::string> kExampleSecrets = {"sk-inline-5521", "sk-model-7730", "tok-plain-1187",
                                                         "tok-scoped-2290", "pw-plain-3318",  "pw-scoped-4471"};

inline ::testing::AssertionResult free_of(const std::vector<std::string>& secrets, const std::string& text) {
    for (const auto& s : secrets)
        if (text.find(s) != std::string::npos) return ::testing::AssertionFailure() << s << " shown in: " << text;
    return ::testing::AssertionSuccess();
}

}  // namespace corvane::testkit
