/*
 * Reads a whole file as checked UTF-8 text, and derives names and paths from a file's path.
 */
#include "corvane/config/text_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvane::config {

Result<std::string, TextFileError> read_text_file(const std::filesystem::path& path) {
    auto failure = [](int err) {
        // The flag is true only for a missing file, which sets that case apart from other
        // failures.
        return TextFileError{err == ENOENT,
                             std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"};
    };
    // Cleared so that a read error which sets no errno is reported as EIO below, not as some older
    // error.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return Err{failure(errno)};
    std::string text;
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        text.append(buf, n);
        // A short read means end or error, and ferror tells which. A file of exactly 65536 bytes
        // takes a second read that returns 0.
        if (n < sizeof buf) break;
    }
    if (std::ferror(file.get())) return Err{failure(errno != 0 ? errno : EIO)};
    if (!util::is_valid_utf8(text)) return Err{TextFileError{false, "stream did not contain valid UTF-8"}};
    return text;
}

std::string file_stem_or(const std::string& path, std::string_view fallback) {
    std::string stem = std::filesystem::path(path).stem().string();
    if (stem.empty() || !util::is_valid_utf8(stem)) return std::string(fallback);
    return stem;
}

std::string path_beside_file(const std::string& file, const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_absolute()) return path;
    std::filesystem::path dir = std::filesystem::path(file).parent_path();
    // For file "conf/app.yaml", "x.txt" becomes "conf/x.txt"; for a bare "app.yaml" it stays
    // "x.txt".
    if (dir.empty()) return path;
    return (dir / p).string();
}

}  // namespace corvane::config
