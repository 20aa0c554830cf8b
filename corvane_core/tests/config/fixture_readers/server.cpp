// The server.yaml readers of the fixture files.
#include "corvane/config/config_yaml.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/provider/from_config.hpp"
#include "corvane/provider/openai_provider.hpp"
#include "corvane/server_config/logging_config.hpp"
#include "corvane/server_config/server_config_file.hpp"
#include "corvane/server_config/tools_config.hpp"
#include "readers.hpp"

namespace corvane::config::fixture {

namespace {

// server.yaml: the configuration, whether it equals the defaults, and the
// warnings of the read. Of the sections other layers register, the core
// knows the kernel layer's `logging` and `tools`; the cases of the server's own are the
// server's (brenlow/tests/fixtures/config/server_config.json).
Output server_config(const Json& c) {
    auto r = config_yaml::read_server_config_text(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    Json warnings = Json::array();
    for (const auto& w : r->warnings) warnings.push_back(w.text());
    return Json{{"is_default", r->config == ServerConfig{}},
                {"config", to_json(r->config, kAll)},
                {"warnings", warnings}};
}

// The key each provider section resolves, and the client built from it, with
// the key variables set as the case's `env` says (null: unset; {"$bytes": [...]}:
// raw bytes) and unset otherwise.
Output provider_keys(const Json& c) {
    platform::ScopedEnv env;
    env.unset(kApiKeyEnv).unset(kVendorApiKeyEnv);
    const Json vars = c.value("env", Json::object());
    for (const auto& [name, value] : vars.items()) {
        if (value.is_null()) {
            env.unset(name);
        } else if (value.is_object()) {  // {"$bytes": [...]}: a value that is no UTF-8 text
            const auto bytes = value.at("$bytes").get<std::vector<unsigned char>>();
            env.set(name, std::string(bytes.begin(), bytes.end()));
        } else {
            env.set(name, value.get<std::string>());
        }
    }
    auto r = config_yaml::read_server_config_text(testkit::text_of(c.at("yaml")));
    if (!r) return Err{std::move(r.error())};
    auto describe = [](const ProviderConfig& p) {
        auto client = std::dynamic_pointer_cast<OpenAiProvider>(build_client(p));
        Json built = client ? Json{{"base_url", client->base_url()}, {"model", client->model()}} : Json(nullptr);
        return Json{{"key", p.resolve_api_key()}, {"client", built}};
    };
    Json models = Json::object();
    for (const auto& [name, p] : r->config.models) models[name] = describe(p);
    return Json{{"provider", describe(r->config.provider)}, {"models", models}};
}

}  // namespace

void add_server_readers(ReaderMap& readers) {
    readers.insert({
        {"server_config", server_config},
        {"provider_keys", provider_keys},
    });
}

}  // namespace corvane::config::fixture
