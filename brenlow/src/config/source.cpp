/*
 * Decides where the configuration comes from, a local folder or a git checkout, and runs the git
 * commands for the latter. The resolve function merges options, environment and defaults, reuses
 * or clones a checkout under the home folder, and reads back its commit. GitCli splits credentials
 * off an http(s) URL and passes them through the environment of the git process. Texts for logs,
 * errors and folder names go through redact_url or without_credentials.
 */
#include "brenlow/config/source.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "corvane/log/log.hpp"
#include "corvane/platform/process.hpp"
#include "corvane/route/codec.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"

namespace brenlow::config {
namespace {

using corvane::Err;
using corvane::Result;

// Accepts decimal digits with one optional leading plus, so "+30" gives 30, while "", "+", "-5"
// and "30s" give nothing.
std::optional<std::uint64_t> parse_poll(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5
        // still fits and gives the largest 64-bit value, but 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string trim_text(std::string_view s) { return std::string(corvane::util::trim_unicode(s)); }

// Invalid bytes are replaced before trimming, so the trim works on valid UTF-8. It also removes
// the newline that git prints after a commit hash.
std::string decode(const std::string& bytes) { return trim_text(corvane::util::sanitize_utf8(bytes)); }

std::string quoted_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += corvane::util::debug_quote(args[i]);
    }
    return out + "]";
}

// A URL written as scheme "://" authority and the rest (path, query, fragment).
struct UrlParts {
    // The fields are views into the URL given to url_parts, so that text must outlive them.
    std::string_view scheme;
    std::optional<std::string_view> user_info;  // before the authority's last "@"
    std::string_view host;                      // the authority after it: host and port
    std::string_view rest;
};

std::optional<UrlParts> url_parts(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const auto start = sep + 3;
    // The search returns npos when nothing follows the authority, and the minimum turns that into
    // the end of the text.
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    UrlParts parts{url.substr(0, sep), std::nullopt, url.substr(start, end - start), url.substr(end)};
    // The search is confined to the authority, so an "@" in the path is not taken for user info.
    // Taking the last one leaves a stray "@" inside a password on the credentials' side.
    if (const auto at = parts.host.rfind('@'); at != std::string_view::npos) {
        parts.user_info = parts.host.substr(0, at);
        parts.host.remove_prefix(at + 1);
    }
    return parts;
}

// The query's values replaced, its names kept: "?token=x&y" → "?token=***&y".
std::string redact_query(std::string_view rest) {
    const auto hash = std::min(rest.find('#'), rest.size());
    const auto query = rest.find('?');
    // A "?" after the "#" belongs to the fragment, so there is no query to change.
    if (query == std::string_view::npos || query > hash) return std::string(rest);
    std::string out(rest.substr(0, query + 1));
    std::string_view params = rest.substr(query + 1, hash - query - 1);
    for (bool first = true;; first = false) {
        const auto amp = std::min(params.find('&'), params.size());
        const std::string_view param = params.substr(0, amp);
        if (!first) out += '&';
        // The cut is at the first "=", so "a=b=c" becomes "a=***" and no piece of the value
        // remains.
        const auto eq = param.find('=');
        out += eq == std::string_view::npos ? param : param.substr(0, eq + 1);
        if (eq != std::string_view::npos) out += "***";
        if (amp == params.size()) break;
        params.remove_prefix(amp + 1);
    }
    return out + std::string(rest.substr(hash));
}

using GitEnv = std::vector<std::pair<std::string, std::string>>;

// Answers git's request for credentials (its "get"), for the URL's own
// protocol and host only, from the variables git was started with. Every
// helper configured elsewhere is dropped first, so none stores them.
constexpr const char* kCredentialHelper =
    "!f() { test \"$1\" = get || return 0; "
    "while IFS= read -r line && test -n \"$line\"; do case \"$line\" in "
    "protocol=*) p=\"${line#protocol=}\";; host=*) h=\"${line#host=}\";; esac; done; "
    "test \"$p\" = \"$CORVANE_GIT_PROTOCOL\" && test \"$h\" = \"$CORVANE_GIT_HOST\" || return 0; "
    "printf 'username=%s\\npassword=%s\\n' \"$CORVANE_GIT_USERNAME\" \"$CORVANE_GIT_PASSWORD\"; }; f";

// What git is given for a repository URL: an http(s) URL's credentials go
// to git's credential helper through the environment, and git gets the URL
// without them, so that they are in neither the process list nor the
// clone's .git/config. Any other URL goes to git as it is.
struct GitRemote {
    std::string url;
    GitEnv env;
};

bool is_http(std::string_view scheme) {
    return corvane::util::ascii_iequals(scheme, "http") || corvane::util::ascii_iequals(scheme, "https");
}

GitRemote git_remote(const std::string& url) {
    auto parts = url_parts(url);
    if (!parts || !parts->user_info || !is_http(parts->scheme)) return {url, {}};
    const std::string_view info = *parts->user_info;
    // The first colon separates name and password, so "u:a:b" gives "u" and "a:b"; without a colon
    // the password is empty. Percent-decoding comes after the split, so an encoded colon in the
    // name is not taken for the separator.
    const auto colon = std::min(info.find(':'), info.size());
    const std::string_view password = colon < info.size() ? info.substr(colon + 1) : std::string_view();
    // GIT_CONFIG_COUNT must equal the number of key and value pairs, which are numbered from 0,
    // and git applies them in that order. The CORVANE_GIT_ names must match those the helper
    // script reads. The host keeps its port, because the helper compares the whole text.
    return {std::string(parts->scheme) + "://" + std::string(parts->host) + std::string(parts->rest),
            {{"GIT_CONFIG_COUNT", "2"},
             {"GIT_CONFIG_KEY_0", "credential.helper"},
             {"GIT_CONFIG_VALUE_0", ""},
             {"GIT_CONFIG_KEY_1", "credential.helper"},
             {"GIT_CONFIG_VALUE_1", kCredentialHelper},
             {"CORVANE_GIT_PROTOCOL", std::string(parts->scheme)},
             {"CORVANE_GIT_HOST", std::string(parts->host)},
             {"CORVANE_GIT_USERNAME", corvane::route::percent_decode_bytes(info.substr(0, colon))},
             {"CORVANE_GIT_PASSWORD", corvane::route::percent_decode_bytes(password)}}};
}

// An error of git's with the URL as given shown without its credentials.
std::string without_credentials(std::string text, const std::string& url) {
    const std::string shown = redact_url(url);
    // An empty URL would match at every position, and an unchanged one has nothing to hide.
    if (url.empty() || shown == url) return text;
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + shown.size()))
        text.replace(at, url.size(), shown);
    return text;
}

}  // namespace

std::string redact_url(std::string_view url) {
    auto parts = url_parts(url);
    if (!parts) return std::string(url);
    return std::string(parts->scheme) + "://" + std::string(parts->host) + redact_query(parts->rest);
}

EnvLookup process_env() {
    return [](const std::string& name) -> std::optional<std::string> {
        // An unset variable and one that is not valid UTF-8 both read as absent, so the caller's
        // default applies. The value is copied because a later change to the environment can
        // invalidate the pointer.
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

namespace {

Result<std::string> run_git_with(const std::vector<std::string>& args, const GitEnv& env) {
    corvane::platform::ProcessOptions options;
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}};
    // The caller's variables are added to the prompt setting, not put in its place, so that
    // setting holds for each git command run here.
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.time_limit = kGitTimeLimit;
    auto ran = corvane::platform::run_process("git", args, options);
    if (!ran.ok()) return Err{"failed to run git: " + ran.error()};
    // The time limit is checked ahead of the exit code, so a command that was cut short is
    // reported as such.
    if (ran->timed_out) return Err{"git " + quoted_list(args) + " did not finish within 5 minutes"};
    if (ran->exit_code == 0) return decode(ran->stdout_text);
    std::string err = decode(ran->stderr_text);
    if (err.empty()) err = "git " + quoted_list(args) + " failed";
    return Err{err};
}

}  // namespace

Result<std::string> run_git(const std::vector<std::string>& args) { return run_git_with(args, {}); }

Result<void> GitCli::git_clone(const std::string& url, const std::string& ref, const std::filesystem::path& dir) const {
    const std::string d = dir.string();
    const GitRemote remote = git_remote(url);
    auto failed = [&](const std::string& error) -> Result<void> { return Err{without_credentials(error, url)}; };
    // "--" keeps a URL that starts with "-" from being read as an option.
    if (auto r = run_git_with({"clone", "--depth", "1", "--", remote.url, d}, remote.env); !r.ok())
        return failed(r.error());
    // The clone has fetched the remote's default branch, which is enough for an empty ref or
    // "HEAD".
    std::string trimmed = trim_text(ref);
    if (trimmed.empty() || trimmed == "HEAD") return {};
    // A shallow clone holds just the default branch's tip, so another ref is fetched separately.
    // This contacts the remote again and needs the credentials once more, while checkout works
    // locally. If the fetch fails, the ref is tried as a name the clone may already know, and the
    // error reported is then that of the checkout.
    auto fetched = run_git_with({"-C", d, "fetch", "--depth", "1", "origin", trimmed}, remote.env);
    auto checkout = fetched.ok() ? run_git({"-C", d, "checkout", "FETCH_HEAD"}) : run_git({"-C", d, "checkout", trimmed});
    if (!checkout.ok()) return failed(checkout.error());
    return {};
}

Result<void> GitCli::git_fetch(const std::string& url, const std::string& ref, const std::filesystem::path& dir) const {
    const std::string d = dir.string();
    const GitRemote remote = git_remote(url);
    // The remote is addressed as "origin"; the URL serves to supply the credentials and to mask
    // them in an error.
    if (auto r = run_git_with({"-C", d, "fetch", "--depth", "1", "origin", ref}, remote.env); !r.ok())
        return Err{without_credentials(r.error(), url)};
    // The hard reset moves HEAD to the fetched commit, which head_commit then reports, and
    // discards local edits to tracked files in the checkout.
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
        // The split is at the first "=", so a repository URL with "=" in its query stays whole.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name != "--config-repo" && name != "--config-ref" && name != "--config-poll" && name != "--config-dir")
            continue;
        // An option without "=" takes the next argument as its value, and advancing i keeps that
        // argument from being read as an option itself.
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
    // A poll option without a readable number falls through to the environment:
    // "--config-poll=abc" with CORVANE_CONFIG_POLL at 60 gives 60. If neither can be read, there
    // is no polling.
    std::optional<std::uint64_t> poll = poll_given && opt_poll ? opt_poll : std::nullopt;
    if (!poll)
        if (auto v = env("CORVANE_CONFIG_POLL")) poll = parse_poll(*v);
    std::string dir = opt_dir ? *opt_dir : env("CORVANE_CONFIG_DIR").value_or("config");

    // Without a repository the folder is used directly, and the ref and poll settings have no
    // effect.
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
    // Named by the URL as shown: its credentials are in no folder's name.
    std::filesystem::path checkout =
        home / ".corvane" / "configs" / (repo_cache_name(redact_url(*url)) + "-" + repo_cache_name(ref));

    // An existing checkout is used as it stands, without a fetch, so its commit may be behind the
    // remote's at this point.
    if (std::filesystem::exists(checkout / ".git")) {
        corvane::log::info(kSourceLogTarget, "Config repo already cached at " + checkout.string());
    } else {
        // Only the parent is created, as git clone makes the checkout folder itself.
        std::filesystem::path parent = checkout.has_parent_path() ? checkout.parent_path() : std::filesystem::path(".");
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        // An error is ignored if the folder is there after all, since that is what the clone
        // needs.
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
    // The test is for a value being present, so a poll of 0 also sets up syncing; the poll loop
    // raises it to 1 second.
    if (poll) out.repo_sync = ConfigRepoSync{*url, ref, checkout, git, *poll};
    return out;
}

}  // namespace brenlow::config
