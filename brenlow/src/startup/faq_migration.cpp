// Start-up's move of legacy FAQ cache files into the message store.
#include <fstream>
#include <sstream>

#include "corvane/config/config_yaml.hpp"
#include "corvane/hooks/faq_cache.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

namespace {

// The `db_path` written in a hook file of kind "faq_cache", if any.
std::optional<std::string> faq_db_path(const std::string& hook_file) {
    std::ifstream in(hook_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto document = corvane::config_yaml::parse_document(text.str(), hook_file);
    if (!document || !document->is_object()) return std::nullopt;
    auto kind = document->find("kind");
    if (kind == document->end() || !kind->is_string() || kind->get<std::string>() != "faq_cache") return std::nullopt;
    auto path = document->find("db_path");
    if (path == document->end() || !path->is_string()) return std::nullopt;
    return path->get<std::string>();
}

void migrate_all(const std::vector<corvane::AgentConfig>& agents, corvane::MessageBackend& store) {
    for (const auto& agent : agents)
        for (const auto& hook_file : agent.hook_files) {
            auto path = faq_db_path(hook_file);
            if (!path || !corvane::platform::path_exists(*path)) continue;
            auto moved = corvane::hooks::faq_cache::migrate_legacy_file(*path, store);
            if (!moved)
                log::warn(kLogTarget, "legacy FAQ migration failed", {{"path", *path}, {"error", moved.error()}});
            else if (*moved > 0)
                log::info(kLogTarget, "Migrated " + std::to_string(*moved) + " legacy FAQ pair(s) from " + *path);
        }
}

}  // namespace

boost::asio::awaitable<void> migrate_legacy_faq_files(State& state) {
    auto store = state.kernel->message_store();
    if (!store) co_return;
    co_await corvane::platform::run_blocking([&] { migrate_all(state.agents, *store); });
}

}  // namespace brenlow::startup
