#pragma once
// What the tests of the operator's guide (docs/ of the repository) share:
// where it lies, its files, and the check that a document holds no key its
// reader skipped.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/util/json.hpp"

namespace brenlow::testkit::docs {

inline std::filesystem::path source_dir() { return CORVANE_SOURCE_DIR; }
inline std::filesystem::path docs_dir() { return source_dir() / "docs"; }
inline std::filesystem::path examples_dir() { return docs_dir() / "examples"; }

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// Every regular file below `dir`, in a stable order.
inline std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The keys of `document` (what the file says) that `written` (the value the
// reader made of it, written back with every key of its structure) does not
// have: the keys the reader skipped. Objects are compared key by key and
// lists item by item; below a value the structure holds as it is (a JSON
// value, a text map) both sides are equal anyway. `allowed` are top-level
// keys that the loader reads itself (`kind`, `name`).
inline void skipped_keys(const corvane::Json& document, const corvane::Json& written, const std::string& path,
                         const std::set<std::string>& allowed, std::vector<std::string>& out) {
    if (document.is_object() && written.is_object()) {
        for (const auto& [key, value] : document.items()) {
            const std::string at = path.empty() ? key : path + "." + key;
            auto found = written.find(key);
            if (found == written.end()) {
                if (!(path.empty() && allowed.count(key))) out.push_back(at);
                continue;
            }
            skipped_keys(value, *found, at, {}, out);
        }
    } else if (document.is_array() && written.is_array()) {
        for (std::size_t i = 0; i < document.size() && i < written.size(); ++i)
            skipped_keys(document[i], written[i], path + "[" + std::to_string(i) + "]", {}, out);
    }
}

inline std::vector<std::string> skipped_keys(const corvane::Json& document, const corvane::Json& written,
                                             const std::set<std::string>& allowed = {}) {
    std::vector<std::string> out;
    skipped_keys(document, written, "", allowed, out);
    return out;
}

}  // namespace brenlow::testkit::docs
