#pragma once
// A file laid out below a fresh directory for the tests of the loaders that
// read one file from disk: its content, a folder in its place, or nothing.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace corvane::testkit {

// How a file is laid out below a fresh directory: `content` written to
// `name`, or a folder made there when `folder` is set, or nothing at all.
struct FileCase {
    const char* name;
    const char* content;  // nullptr: no file
    bool folder;
};

inline std::filesystem::path lay_out(const TempDir& dir, const FileCase& c, const std::string& file) {
    const auto path = dir.path() / file;
    if (c.folder) {
        std::filesystem::create_directories(path);
    } else if (c.content) {
        dir.write(file, c.content);
    }
    return path;
}

}  // namespace corvane::testkit
