#pragma once
// Which files a tool may read for its caller. The path comes from a call's
// arguments, which a chat user can steer, so only regular files under the
// directories the operator allowed are read, and never the server's own
// secrets, whatever the lists say.
//
// A path is resolved (links followed, ".." removed, a relative one taken
// from the working directory) and checked; the resolved path is then opened
// without following any link, and what was opened is checked again, so that
// a link swapped in between cannot lead anywhere else.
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
        file,          // the file itself
        folder,        // everything below the folder
        logs_in_folder  // the *.jsonl files directly in the folder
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
    // Readable only below an allowed directory that is this folder or lies
    // inside it, in a list the operator wrote. Empty: none.
    std::filesystem::path config_dir;
    std::vector<SecretPath> secrets;

    // The same rules with the operator's own list of allowed directories
    // (relative ones taken from the working directory).
    PathRules with_allowed(const std::vector<std::string>& directories) const;
};

// True when `path` is `dir` or lies below it (both absolute and normalised).
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// The absolute, resolved form of a directory for the rules: links followed
// as far as it exists, relative to the working directory.
std::filesystem::path rule_path(const std::filesystem::path& path);

struct GuardedReadError {
    std::string message;  // the system's text, or why the rules refuse the path
    bool refused = false;  // the rules refuse the path
    std::optional<std::uint64_t> too_large;  // the file's size when it exceeds the limit
};

// Step one: the resolved path when the rules let tools read it.
Result<std::filesystem::path, GuardedReadError> permitted_path(std::string_view path, const PathRules& rules);

// Step two: opens a path from permitted_path without following any link,
// checks again what was opened (a regular file the rules permit) and reads
// it whole; a file larger than `max_bytes` is refused unread.
Result<std::string, GuardedReadError> read_permitted(const std::filesystem::path& resolved, const PathRules& rules,
                                                     std::optional<std::uint64_t> max_bytes = std::nullopt);

// Both steps.
Result<std::string, GuardedReadError> read_permitted_file(std::string_view path, const PathRules& rules,
                                                          std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace corvane::platform
