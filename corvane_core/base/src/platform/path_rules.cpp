// The rules of the path guard: which names it refuses, which files and
// folders it knows by what they are, and the files the server protects
// while it runs.
#include <sys/stat.h>

#include <memory>
#include <mutex>

#include "corvane/platform/path_guard.hpp"
#include "path_checks.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutside = "it lies outside the directories tools may read";
constexpr const char* kConfig =
    "it is in the configuration directory, which tools read only where a list of allowed directories names it "
    "or a folder inside it";
constexpr const char* kSystemTree = "it is under /proc or /sys";
constexpr const char* kEnvFile = "it is an environment file";
constexpr const char* kGitFolder = "it is in a git repository's own folder";
// Used by identity_refusal, which can see how many names a file has but not what they are.
constexpr const char* kOtherNames =
    "it has more than one name (a hard link), and one of the others may be a file tools never read";

// Changes A to Z only, whatever the locale; bytes of other characters pass through as they are.
std::string ascii_lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Matches .env, .ENV and .env.local, but not prod.env or .envrc.
bool is_env_file(const fs::path& path) {
    const std::string name = ascii_lower(path.filename().string());
    return name == ".env" || name.starts_with(".env.");
}

// Looks at every component, so both /a/.git and /a/.git/config match, while /a/.gitignore does
// not.
bool in_git_folder(const fs::path& path) {
    for (const auto& part : path)
        if (ascii_lower(part.string()) == ".git") return true;
    return false;
}

bool is_system_tree(const fs::path& path) { return path_within(path, "/proc") || path_within(path, "/sys"); }

// A store's database file, or a name beside it that begins with the file's
// name and a dot, or anything inside a folder of such a name.
bool covered_by_store(const fs::path& path, const fs::path& db) {
    // For a database /d/app.db this covers /d/app.db, /d/app.db.wal and /d/app.db.old/x, but not
    // /d/app.db2 or /d/app.
    if (path == db) return true;
    const fs::path folder = db.parent_path();
    if (!path_within(path, folder) || path == folder) return false;
    // Steps over the folder's own components to the first one below it. The path_within test above
    // ensures that there are enough of them.
    auto part = path.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d)
        if (!d->empty()) ++part;
    if (part == path.end()) return false;
    return part->string().starts_with(db.filename().string() + ".");
}

// The files and folders the server protects while it runs, beside the rules.
struct SecretRegistry {
    // Guards the pointer only. The vector behind it is never changed once published, so readers
    // use it without the lock.
    std::mutex mu;
    std::shared_ptr<const std::vector<SecretPath>> list = std::make_shared<const std::vector<SecretPath>>();
};

// Never destroyed: stores may open while the process exits.
SecretRegistry& secret_paths() {
    static auto* r = new SecretRegistry();
    return *r;
}

// Returns a snapshot: the caller's pointer keeps its list alive even if protect_path puts a new
// one in place meanwhile.
std::shared_ptr<const std::vector<SecretPath>> registered() {
    auto& r = secret_paths();
    std::lock_guard lock(r.mu);
    return r.list;
}

// An inode number is unique only within its device, so both are needed to tell that two names lead
// to one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// What is at `path` now, links followed.
std::optional<FileId> id_at(const fs::path& path) {
    struct stat st {};
    // An empty result never equals a FileId, so a secret that does not exist matches nothing.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

template <class F>
void each_secret(const PathRules& rules, const std::vector<SecretPath>& extra, F&& f) {
    for (const auto& s : rules.secrets) f(s);
    for (const auto& s : extra) f(s);
}

}  // namespace

namespace path_checks {

std::optional<std::string> given_refusal(const fs::path& absolute) {
    if (is_system_tree(absolute)) return std::string(kSystemTree);
    if (is_env_file(absolute)) return std::string(kEnvFile);
    if (in_git_folder(absolute)) return std::string(kGitFolder);
    return std::nullopt;
}

// Secrets are tested before `anywhere` and the allowed folders, so neither can open up a protected
// path. The first secret that matches gives the reason.
std::optional<std::string> name_refusal(const fs::path& path, const PathRules& rules) {
    if (auto why = given_refusal(path)) return why;
    std::optional<std::string> why;
    const auto extra = registered();
    each_secret(rules, *extra, [&](const SecretPath& secret) {
        if (why) return;
        bool covered = false;
        switch (secret.covers) {
            case SecretPath::Covers::file: covered = path == secret.path; break;
            case SecretPath::Covers::folder: covered = path_within(path, secret.path); break;
            case SecretPath::Covers::logs_in_folder:
                // Direct children only: with /l as the folder, /l/a.jsonl is covered, but
                // /l/x/a.jsonl and /l/a.txt are not.
                covered = path.parent_path() == secret.path && path.extension() == ".jsonl";
                break;
            case SecretPath::Covers::store: covered = covered_by_store(path, secret.path); break;
        }
        if (covered) why = secret.reason;
    });
    if (why) return why;
    if (rules.anywhere) return std::nullopt;
    bool inside = false;
    for (const auto& dir : rules.allowed) inside = inside || path_within(path, dir);
    if (!inside) return rules.outside_reason.empty() ? std::string(kOutside) : rules.outside_reason;
    // Being under a wider allowed folder is not enough here. With the configuration in /h/c,
    // allowing /h still refuses /h/c/x, while a named /h/c/sub lets /h/c/sub/x through.
    if (!rules.config_dir.empty() && path_within(path, rules.config_dir)) {
        bool named = false;
        if (rules.allowed_named)
            for (const auto& dir : rules.allowed)
                if (path_within(dir, rules.config_dir) && path_within(path, dir)) named = true;
        if (!named) return std::string(kConfig);
    }
    return std::nullopt;
}

// Compares device and inode instead of names, so a protected file is recognised under another name
// too. It complements name_refusal, and open_checked runs both.
std::optional<std::string> identity_refusal(const struct stat& st, const fs::path& opened, const PathRules& rules) {
    const FileId id{st.st_dev, st.st_ino};
    const bool is_dir = S_ISDIR(st.st_mode);
    const fs::path parent = is_dir ? opened : opened.parent_path();
    const bool jsonl = !is_dir && opened.extension() == ".jsonl";

    struct Folder {
        FileId id;
        // Points into rules.secrets or the snapshot held by `extra`, both of which outlive the
        // list.
        const SecretPath* secret;
    };
    std::vector<Folder> folders;
    std::optional<std::string> why;
    const auto extra = registered();
    each_secret(rules, *extra, [&](const SecretPath& secret) {
        if (why) return;
        switch (secret.covers) {
            case SecretPath::Covers::file:
                if (id_at(secret.path) == id) why = secret.reason;
                break;
            case SecretPath::Covers::store:
                // Only the database and these two neighbours are looked up by identity; other
                // names beside it are left to covered_by_store.
                for (const char* beside : {"", ".wal", ".journal"})
                    if (id_at(secret.path.string() + beside) == id) why = secret.reason;
                break;
            case SecretPath::Covers::folder:
            case SecretPath::Covers::logs_in_folder:
                if (auto folder = id_at(secret.path)) folders.push_back({*folder, &secret});
                break;
        }
    });
    if (why) return why;
    if (!folders.empty()) {
        // Every folder the file lies in, by what it is.
        fs::path at = parent;
        // Climbs from the containing folder to the root: for /a/b/c.txt it looks at /a/b, /a and
        // /. Comparing identities finds a protected folder even where its path is spelled
        // differently.
        for (;;) {
            if (auto here = id_at(at)) {
                for (const auto& folder : folders) {
                    if (folder.id != *here) continue;
                    // A protected folder counts at any depth, but a log folder only as the direct
                    // parent of a .jsonl file.
                    if (folder.secret->covers == SecretPath::Covers::folder) return folder.secret->reason;
                    if (at == parent && jsonl && !is_dir) return folder.secret->reason;
                }
            }
            // The root has no relative part, so the climb ends after the root itself was compared.
            if (!at.has_relative_path()) break;
            at = at.parent_path();
        }
    }
    // Folders are left out because their link count is commonly above one without any second name.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return std::string(kOtherNames);
    return std::nullopt;
}

}  // namespace path_checks

// Compares whole components, so /a/b and /a itself lie within /a, but /ab does not. Nothing is
// resolved: both paths must be normalised, or /a/../b would count as inside /a. An empty `dir`
// contains every path, hence the test for an empty config_dir before calls with it.
bool path_within(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // the empty name after a trailing separator
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

// Brings rule paths to the resolved form that opened paths have, so the two can be compared by
// component.
fs::path rule_path(const fs::path& path) {
    fs::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (!ec) absolute = cwd / path;
    }
    absolute = absolute.lexically_normal();
    std::error_code ec;
    // The part that exists is resolved and the rest appended, so a rule may name something not
    // created yet.
    fs::path resolved = fs::weakly_canonical(absolute, ec).lexically_normal();
    if (ec) resolved = absolute;
    // "logs/" and "logs" name one folder.
    if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
    return resolved;
}

// Replaces the allowed folders instead of adding to them, and keeps the secrets. An empty list
// therefore allows nothing.
PathRules PathRules::with_allowed(const std::vector<std::string>& directories) const {
    PathRules out = *this;
    out.allowed.clear();
    for (const auto& dir : directories) out.allowed.push_back(rule_path(dir));
    out.allowed_named = true;
    out.anywhere = false;
    return out;
}

// Allows one folder alone. The configuration directory is cleared so that a scratch folder inside
// it is not refused for that.
PathRules PathRules::scratch(const fs::path& dir) const {
    PathRules out = *this;
    const fs::path own = rule_path(dir);
    out.allowed = {own};
    out.allowed_named = true;
    out.anywhere = false;
    out.config_dir.clear();
    // The folder of every session's scratch holds this one: not a secret to it.
    std::erase_if(out.secrets, [&](const SecretPath& s) {
        return (s.covers == SecretPath::Covers::folder || s.covers == SecretPath::Covers::logs_in_folder) &&
               path_within(own, s.path);
    });
    return out;
}

// Lifts the limit to allowed folders; secrets, environment files, git folders and the system trees
// are still refused.
PathRules PathRules::secrets_only() const {
    PathRules out = *this;
    out.allowed.clear();
    out.allowed_named = false;
    out.anywhere = true;
    out.config_dir.clear();
    return out;
}

void protect_path(const fs::path& path, SecretPath::Covers covers, std::string reason) {
    // Resolved before locking, so the file system work does not hold up readers.
    SecretPath secret{rule_path(path), covers, std::move(reason)};
    auto& r = secret_paths();
    std::lock_guard lock(r.mu);
    // A path already registered with the same cover keeps its first reason.
    for (const auto& s : *r.list)
        if (s.path == secret.path && s.covers == secret.covers) return;
    // Builds a new list and swaps the pointer, because readers may still be walking the old one.
    auto next = std::make_shared<std::vector<SecretPath>>(*r.list);
    next->push_back(std::move(secret));
    r.list = std::move(next);
}

}  // namespace corvane::platform
