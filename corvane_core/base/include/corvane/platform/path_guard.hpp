#pragma once
// Which files a tool may read for its caller. The path comes from a call's
// arguments, which a chat user can steer, so only regular files under the
// directories the operator allowed are read, and never the server's own
// secrets, whatever the lists say.
//
// A path is resolved (links followed, ".." removed, a relative one taken
// from the working directory) and checked; the resolved path is then opened
// without following any link, and what was opened is checked again, so that
// a link swapped in between cannot lead anywhere else. The second check is
// by what the file is as well as by its name: its device and inode are
// compared with those of every protected file, and of every protected folder
// with those of the folders it lies in, each taken afresh at the check (so a
// store or secret created later, or a folder that became a link, counts),
// and a file with more than one name (a hard link) is not read, since one of
// its other names may be a protected file.
//
// A file opened this way is a GuardedFile, which nothing else makes: code
// that reads a file a call chose takes one, so it cannot be handed a path
// the guard never saw.
//
// Writing follows the same rules: a file is written, a folder made, a name
// removed or renamed only where the rules let tools read, each in a folder
// opened without following a link and checked like a file, and an existing
// file is checked by what it is before anything changes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::platform {

// A file or folder of the server that tools never read.
struct SecretPath {
    enum class Covers {
        file,            // the file itself
        folder,          // everything below the folder
        logs_in_folder,  // the *.jsonl files directly in the folder
        store            // a database file and everything beside it whose name is its name, a dot and more
                         // (its write-ahead log, its journal, a log set aside, a spill folder)
    };
    std::filesystem::path path;  // absolute and resolved
    Covers covers = Covers::file;
    std::string reason;  // "it is ...", shown in the refusal
};

struct PathRules {
    // The directories below which tools read, absolute and resolved.
    std::vector<std::filesystem::path> allowed;
    // The operator wrote the list (rather than it being the default).
    bool allowed_named = false;
    // Any directory: the list of allowed directories does not apply, the
    // secrets do (the operator's own code, a script, chooses where it reads).
    bool anywhere = false;
    // Readable only below an allowed directory that is this folder or lies
    // inside it, in a list the operator wrote. Empty: none.
    std::filesystem::path config_dir;
    std::vector<SecretPath> secrets;
    // Why a path outside `allowed` is refused, for rules that are not the
    // tools' own (the site's: "it leads outside the site folder"). Empty:
    // the tools' wording.
    std::string outside_reason;

    // The same rules with the operator's own list of allowed directories
    // (relative ones taken from the working directory).
    PathRules with_allowed(const std::vector<std::string>& directories) const;
    // The rules for a session's own scratch folder `dir`: only below it,
    // which the rule for the sessions' scratch folders as a whole does not
    // keep back; every other secret stays.
    PathRules scratch(const std::filesystem::path& dir) const;
    // The secrets alone, in any directory.
    PathRules secrets_only() const;
};

// Files the server makes or finds while it runs (a store's database with
// what it creates beside it, the web-user secret, the environment file):
// kept back from then on by every set of rules, as the secrets are. Called
// before the file is made; the path is resolved here.
void protect_path(const std::filesystem::path& path, SecretPath::Covers covers, std::string reason);

// True when `path` is `dir` or lies below it (both absolute and normalised).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// The absolute, resolved form of a directory for the rules: links followed
// as far as it exists, relative to the working directory.
std::filesystem::path rule_path(const std::filesystem::path& path);

struct GuardedReadError {
    std::string message;  // the system's text, or why the rules refuse the path
    bool refused = false;  // the rules refuse the path
    std::optional<std::uint64_t> too_large;  // the file's size when it exceeds the limit
    int code = 0;  // the system's error number behind `message`, when there is one
};

// A regular file the rules let tools read, open. Only the guard makes one.
class GuardedFile {
public:
    GuardedFile(GuardedFile&& other) noexcept;
    GuardedFile& operator=(GuardedFile&& other) noexcept;
    GuardedFile(const GuardedFile&) = delete;
    GuardedFile& operator=(const GuardedFile&) = delete;
    ~GuardedFile();

    // Where it was opened: absolute and resolved.
    const std::filesystem::path& path() const { return path_; }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }
    // What it is: the device and inode it was opened as (two names of one
    // file give the same).
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    // A name under /proc that opens exactly this file again, whatever its
    // path meanwhile, while this object lives: for a library that takes a
    // path and opens it itself.
    std::string reopen_path() const;

    // Its whole content; a file larger than `max_bytes` (when it was opened,
    // or grown since) is refused unread.
    Result<std::string, GuardedReadError> read_all(std::optional<std::uint64_t> max_bytes = std::nullopt) const;
    // Its content written to `target`, created or replaced (mode 0600),
    // never through a link there; the system's text when that fails. With
    // `max_bytes`, a file that holds more (grown since it was opened) fails
    // the copy: "file too large (more than N bytes)", and `target` is
    // removed.
    Result<void, std::string> copy_to(const std::filesystem::path& target,
                                      std::optional<std::uint64_t> max_bytes = std::nullopt) const;

private:
    friend Result<GuardedFile, GuardedReadError> open_permitted(const std::filesystem::path&, const PathRules&);
    friend struct GuardedFileMaker;
    GuardedFile(int fd, std::filesystem::path path, std::uint64_t size, std::uint64_t device, std::uint64_t inode)
        : fd_(fd), path_(std::move(path)), size_(size), device_(device), inode_(inode) {}

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// Step one: the resolved path when the rules let tools read it.
Result<std::filesystem::path, GuardedReadError> permitted_path(std::string_view path, const PathRules& rules);

// Step two: opens a path from permitted_path without following any link and
// checks again what was opened: a regular file the rules permit, by its
// name and by what it is.
Result<GuardedFile, GuardedReadError> open_permitted(const std::filesystem::path& resolved, const PathRules& rules);

// Both steps.
Result<GuardedFile, GuardedReadError> open_permitted_file(std::string_view path, const PathRules& rules);

// Both steps and the whole content; a file larger than `max_bytes` is
// refused unread.
Result<std::string, GuardedReadError> read_permitted(const std::filesystem::path& resolved, const PathRules& rules,
                                                     std::optional<std::uint64_t> max_bytes = std::nullopt);
Result<std::string, GuardedReadError> read_permitted_file(std::string_view path, const PathRules& rules,
                                                          std::optional<std::uint64_t> max_bytes = std::nullopt);

// One entry of a folder the rules let tools list: its name (as the file
// system has it) and whether it is a folder (links followed).
struct GuardedEntry {
    std::string name;
    bool is_dir = false;
};

// The entries of a folder, in no particular order: the folder resolved,
// opened without following a link and checked like a file (a protected
// folder, or one inside it, is refused).
Result<std::vector<GuardedEntry>, GuardedReadError> list_permitted_dir(std::string_view path, const PathRules& rules);

// How a file is opened for writing.
struct WriteMode {
    bool create = false;        // made when missing
    bool exclusive = false;     // fails when it exists
    bool truncate = false;      // emptied, once the checks have passed
    bool append = false;        // every write at its end
    bool private_file = false;  // made with mode 0600 (else 0666 less the umask)
};

// A file opened for writing where the rules let tools read. The path is
// resolved as for reading; a missing file by its folder, which must exist.
// The folder is opened without following a link and checked; the file is
// opened in it without following a link (made when `mode` says so), must be
// a regular file and is checked by what it is before it is emptied. The
// GuardedFile holds it open for writing (read_all does not apply).
Result<GuardedFile, GuardedReadError> open_permitted_for_writing(std::string_view path, const PathRules& rules,
                                                                 WriteMode mode);

// A folder made where the rules let tools read, in a parent folder opened
// and checked as above; one that is there already is no error.
Result<void, GuardedReadError> make_permitted_dir(std::string_view path, const PathRules& rules);

// A name removed where the rules let tools read: the folder it is in
// opened and checked, the name itself not followed (a link goes, not what
// it leads to), a file checked by what it is first. `folder`: an empty
// folder, not a file.
Result<void, GuardedReadError> remove_permitted(std::string_view path, const PathRules& rules, bool folder);

// A name moved to another, both where the rules let tools read (each as
// for remove_permitted; a file already at `to` is checked and replaced).
Result<void, GuardedReadError> rename_permitted(std::string_view from, std::string_view to, const PathRules& rules);

}  // namespace corvane::platform
