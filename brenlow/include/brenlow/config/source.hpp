#pragma once
// Where the configuration tree comes from: a local directory, or a checkout of
// a git repository kept under the user's home and brought up to date by a poll.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corvane/config/describe.hpp"
#include "corvane/config/write.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/result.hpp"

namespace brenlow::config {

inline constexpr std::string_view kSourceLogTarget = "brenlow::config_source";

// All repository work goes through this interface.
class GitOps {
public:
    virtual ~GitOps() = default;
    virtual corvane::Result<void> git_clone(const std::string& url, const std::string& ref,
                                            const std::filesystem::path& dir) const = 0;
    virtual corvane::Result<void> git_fetch(const std::string& url, const std::string& ref,
                                            const std::filesystem::path& dir) const = 0;
    virtual corvane::Result<std::string> head_commit(const std::filesystem::path& dir) const = 0;
};

// Runs the `git` program; holds no state.
class GitCli final : public GitOps {
public:
    corvane::Result<void> git_clone(const std::string& url, const std::string& ref,
                                    const std::filesystem::path& dir) const override;
    corvane::Result<void> git_fetch(const std::string& url, const std::string& ref,
                                    const std::filesystem::path& dir) const override;
    corvane::Result<std::string> head_commit(const std::filesystem::path& dir) const override;
};

struct ConfigSourceInfo {
    std::string source;  // "local" or "git"
    std::string root;
    std::optional<std::string> url;
    std::optional<std::string> ref;
    std::optional<std::string> commit;
    std::optional<std::uint64_t> poll_secs;

    // Keys in ascending order; absent fields are left out; the URL without credentials.
    corvane::Json to_json() const;
};

struct ConfigRepoSync {
    std::string url;
    std::string ref;
    std::filesystem::path checkout_dir;
    std::shared_ptr<const GitOps> git_ops;
    std::uint64_t poll_secs = 0;
};

struct ConfigSource {
    ConfigSourceInfo info;
    std::filesystem::path root;
    std::optional<ConfigRepoSync> repo_sync;
};

// Reads an environment variable; nothing when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_env();

// Resolves the source from the program's arguments (after its name) and the environment.
corvane::Result<ConfigSource> resolve(const std::vector<std::string>& args, const std::shared_ptr<const GitOps>& git,
                                      const EnvLookup& env = process_env());

// Runs git with exactly these arguments; its trimmed standard output or an error text.
corvane::Result<std::string> run_git(const std::vector<std::string>& args);

// The URL without credentials written into it ("https://user:secret@host/x" → "https://host/x").
std::string redact_url(std::string_view url);

// A file-name-safe form of a URL or ref: non-alphanumerics become "-", ends trimmed, "repo" when empty.
std::string repo_cache_name(std::string_view text);

}  // namespace brenlow::config

namespace corvane::config {

template <>
struct Describe<brenlow::config::ConfigSourceInfo> {
    using T = brenlow::config::ConfigSourceInfo;
    static constexpr std::string_view name = "ConfigSourceInfo";
    static constexpr bool sorted = true;
    static constexpr auto fields = std::tuple{
        CORVANE_FIELD(commit, kOmitEmpty), CORVANE_FIELD(poll_secs, kOmitEmpty), CORVANE_FIELD(ref, kOmitEmpty),
        CORVANE_FIELD(root), CORVANE_FIELD(source), CORVANE_FIELD(url, kOmitEmpty),
    };
};

// Written by its declaration with the URL's credentials left out, wherever
// it is written.
template <>
struct ValueWriter<brenlow::config::ConfigSourceInfo> {
    static Json write(const brenlow::config::ConfigSourceInfo& value, const WriteOptions& options) {
        Json out = write_struct(value, options);
        if (value.url) out["url"] = brenlow::config::redact_url(*value.url);
        return out;
    }
};

}  // namespace corvane::config

namespace brenlow::config {

inline corvane::Json ConfigSourceInfo::to_json() const { return corvane::config::to_json(*this); }

}  // namespace brenlow::config
