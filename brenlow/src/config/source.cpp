#include "brenlow/config/source.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "corvane/log/log.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {
namespace {

using corvane::Err;
using corvane::Result;

std::optional<std::uint64_t> parse_poll(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string trim_text(std::string_view s) { return std::string(corvane::util::trim_unicode(s)); }

std::string decode(const std::string& bytes) { return trim_text(corvane::util::sanitize_utf8(bytes)); }

std::string quoted_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += corvane::util::debug_quote(args[i]);
    }
    return out + "]";
}

}  // namespace

std::string redact_url(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const auto authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

EnvLookup process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        std::string text(v);
        if (corvane::util::sanitize_utf8(text) != text) return std::nullopt;  // not valid text
        return text;
    };
}

std::string repo_cache_name(std::string_view text) {
    std::string out;
    for (char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        out.push_back(keep ? c : '-');
    }
    auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return "repo";
    auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

// How long one git command may take. git never asks on the terminal for
// credentials: a repository that needs them fails instead of waiting forever.
constexpr auto kGitTimeLimit = std::chrono::minutes(5);

Result<std::string> run_git(const std::vector<std::string>& args) {
    corvane::platform::ProcessOptions options;
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}};
    options.time_limit = kGitTimeLimit;
    auto ran = corvane::platform::run_process("git", args, options);
    if (!ran.ok()) return Err{"failed to run git: " + ran.error()};
    if (ran->timed_out) return Err{"git " + quoted_list(args) + " did not finish within 5 minutes"};
    if (ran->exit_code == 0) return decode(ran->stdout_text);
    std::string err = decode(ran->stderr_text);
    if (err.empty()) err = "git " + quoted_list(args) + " failed";
    return Err{err};
}

Result<void> GitCli::git_clone(const std::string& url, const std::string& ref, const std::filesystem::path& dir) const {
    const std::string d = dir.string();
    // "--" keeps a URL that starts with "-" from being read as an option.
    if (auto r = run_git({"clone", "--depth", "1", "--", url, d}); !r.ok()) return Err{r.error()};
    std::string trimmed = trim_text(ref);
    if (trimmed.empty() || trimmed == "HEAD") return {};
    auto fetched = run_git({"-C", d, "fetch", "--depth", "1", "origin", trimmed});
    auto checkout = fetched.ok() ? run_git({"-C", d, "checkout", "FETCH_HEAD"}) : run_git({"-C", d, "checkout", trimmed});
    if (!checkout.ok()) return Err{checkout.error()};
    return {};
}

Result<void> GitCli::git_fetch(const std::string&, const std::string& ref, const std::filesystem::path& dir) const {
    const std::string d = dir.string();
    if (auto r = run_git({"-C", d, "fetch", "--depth", "1", "origin", ref}); !r.ok()) return Err{r.error()};
    if (auto r = run_git({"-C", d, "reset", "--hard", "FETCH_HEAD"}); !r.ok()) return Err{r.error()};
    return {};
}

Result<std::string> GitCli::head_commit(const std::filesystem::path& dir) const {
    return run_git({"-C", dir.string(), "rev-parse", "HEAD"});
}

Result<ConfigSource> resolve(const std::vector<std::string>& args, const std::shared_ptr<const GitOps>& git,
                             const EnvLookup& env) {
    // Command-line options: the last occurrence decides; a value-less last option unsets.
    std::optional<std::string> opt_repo, opt_ref, opt_dir;
    std::optional<std::uint64_t> opt_poll;
    bool poll_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name != "--config-repo" && name != "--config-ref" && name != "--config-poll" && name != "--config-dir")
            continue;
        if (!value && i + 1 < args.size()) value = args[++i];
        if (name == "--config-repo") opt_repo = value;
        else if (name == "--config-ref") opt_ref = value;
        else if (name == "--config-dir") opt_dir = value;
        else {
            poll_given = true;
            opt_poll = value ? parse_poll(*value) : std::nullopt;
        }
    }
    std::optional<std::string> url = opt_repo ? opt_repo : env("CORVANE_CONFIG_REPO");
    std::string ref = opt_ref ? *opt_ref : env("CORVANE_CONFIG_REF").value_or("main");
    std::optional<std::uint64_t> poll = poll_given && opt_poll ? opt_poll : std::nullopt;
    if (!poll)
        if (auto v = env("CORVANE_CONFIG_POLL")) poll = parse_poll(*v);
    std::string dir = opt_dir ? *opt_dir : env("CORVANE_CONFIG_DIR").value_or("config");

    if (!url) {
        ConfigSource local;
        local.root = dir;
        local.info.source = "local";
        local.info.root = dir;
        return local;
    }
    // A ref that looks like an option would change what git does.
    if (!ref.empty() && ref.front() == '-') return Err{"refusing config ref '" + ref + "': it starts with \"-\""};

    std::filesystem::path home;
    if (auto v = std::getenv("USERPROFILE")) home = v;
    else if (auto h = std::getenv("HOME")) home = h;
    else home = ".";
    std::filesystem::path checkout =
        home / ".corvane" / "configs" / (repo_cache_name(*url) + "-" + repo_cache_name(ref));

    if (std::filesystem::exists(checkout / ".git")) {
        corvane::log::info(kSourceLogTarget, "Config repo already cached at " + checkout.string());
    } else {
        std::filesystem::path parent = checkout.has_parent_path() ? checkout.parent_path() : std::filesystem::path(".");
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec && !std::filesystem::is_directory(parent))
            return Err{"cannot create config cache dir " + parent.string() + ": " + ec.message()};
        corvane::log::info(kSourceLogTarget,
                           "Cloning config repo " + redact_url(*url) + " (ref: " + ref + ") \xE2\x86\x92 " + checkout.string());
        if (auto r = git->git_clone(*url, ref, checkout); !r.ok()) return Err{r.error()};
    }
    auto commit = git->head_commit(checkout);
    if (!commit.ok()) return Err{commit.error()};
    corvane::log::info(kSourceLogTarget, "Config repo resolved: " + redact_url(*url) + " @ " + ref + " \xE2\x86\x92 " + *commit);

    ConfigSource out;
    out.root = checkout;
    out.info = ConfigSourceInfo{"git", checkout.string(), *url, ref, *commit, poll};
    if (poll) out.repo_sync = ConfigRepoSync{*url, ref, checkout, git, *poll};
    return out;
}

}  // namespace brenlow::config
