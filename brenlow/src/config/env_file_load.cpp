/*
 * Finds the nearest .env file at or above a directory and puts its assignments into the process
 * environment. Loading is best effort: no file, one that cannot be opened or an unknown working
 * directory leaves the environment as it was.
 */
#include <fstream>
#include <sstream>
#include <system_error>

#include "brenlow/config/env_file.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/path_guard.hpp"

namespace brenlow::config {

namespace fs = std::filesystem;

std::optional<fs::path> find_env_file(const fs::path& start) {
    std::error_code ec;
    // The climb needs an absolute start, as the parents of a relative path run out early. From
    // /srv/app the candidates are /srv/app/.env, /srv/.env and /.env.
    fs::path dir = fs::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        const fs::path candidate = dir / ".env";
        const auto status = fs::status(candidate, ec);
        if (status.type() == fs::file_type::regular) return candidate;
        const bool missing = status.type() == fs::file_type::not_found ||
                             ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
        // An error other than a missing file, such as a denied permission, ends the search instead
        // of picking a file further up.
        if (ec && !missing) return std::nullopt;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return std::nullopt;
        dir = parent;
    }
}

void apply(const std::vector<Assignment>& assignments) {
    // Variables already set win over the file. For the same reason the first of two assignments to
    // one key wins, as in the parser's own lookups.
    for (const auto& a : assignments) corvane::platform::set_env(a.key, a.value, /*overwrite=*/false);
}

void load_env_file(const fs::path& start) {
    const auto file = find_env_file(start);
    if (!file) return;
    // Tools refuse every file called .env by its name; this one also by what it is.
    corvane::platform::protect_path(*file, corvane::platform::SecretPath::Covers::file, "it is an environment file");
    std::ifstream in(*file, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return;
    const EnvFileLookup env = [](std::string_view name) { return corvane::platform::get_env(name); };
    apply(parse(text.str(), env).assignments);
}

void load_env_file() {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) return;
    load_env_file(cwd);
}

}  // namespace brenlow::config
