#pragma once
// File-system operations whose error kinds the rest of the system cares about.
#include <filesystem>
#include <string>

namespace corvane::platform {

struct FsError {
    bool not_found = false;  // the path or one of its components does not exist
    std::string message;
};

// Creates `dir` and every missing parent; an existing directory is success.
bool create_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

// Removes `dir` with everything below it. Fails with `not_found` set when it does not exist.
bool remove_dir_all(const std::filesystem::path& dir, FsError* err = nullptr);

}  // namespace corvane::platform
