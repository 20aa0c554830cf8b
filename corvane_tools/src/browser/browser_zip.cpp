// Unpacking the downloaded browser archive.
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "corvane_tools/browser/pdf_render.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The entry's name below the archive's top folder; empty when it is to be
// skipped (the top level itself, an absolute name, or one that climbs out).
std::string relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return {};
    const auto slash = name.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view rest = name.substr(slash + 1);
    if (rest.empty() || rest.front() == '/') return {};
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        if (rest.substr(start, end - start) == "..") return {};
        if (end == rest.size()) break;
        start = end + 1;
    }
    return std::string(rest);
}

std::string last_component(std::string_view name) {
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

fs::path temporary_sibling(const fs::path& target) {
    fs::path tmp = target;
    if (target.has_extension()) tmp.replace_extension("tmp");
    else tmp += ".tmp";
    return tmp;
}

bool write_bytes(const fs::path& path, std::string_view bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "write failed";
        return false;
    }
    return true;
}

}  // namespace

Result<fs::path, std::string> extract_browser_zip(std::string_view bytes, const fs::path& dir,
                                                  std::string_view executable) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Err{"open browser zip: " + text};
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Err{"open browser zip: " + text};
    }
    zip_error_fini(&error);

    std::optional<fs::path> found;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto at = static_cast<zip_uint64_t>(index);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), at, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Err{"browser zip entry " + std::to_string(index) + ": " + zip_strerror(archive.get())};
        const std::string name = st.name;
        if (!name.empty() && name.back() == '/') continue;
        const std::string relative = relative_name(name);
        if (relative.empty()) continue;

        // The Unix mode when the archive was made on a Unix system; only
        // regular files are unpacked (no links).
        mode_t mode = 0644;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), at, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            const auto unix_mode = static_cast<mode_t>(attributes >> 16);
            if ((unix_mode & S_IFMT) != 0 && (unix_mode & S_IFMT) != S_IFREG) continue;
            if ((unix_mode & 0777) != 0) mode = unix_mode & 0777;
        }
        const bool is_executable = last_component(name) == executable;
        if (is_executable) mode |= S_IRUSR | S_IXUSR | S_IXGRP | S_IXOTH;

        const fs::path target = dir / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Err{"create dir: " + ec.message()};

        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.get(), at, 0), zip_fclose);
        if (!file) return Err{"browser zip entry " + std::to_string(index) + ": " + zip_strerror(archive.get())};
        std::string content(static_cast<std::size_t>(st.valid & ZIP_STAT_SIZE ? st.size : 0), '\0');
        std::size_t filled = 0;
        for (;;) {
            if (filled == content.size()) content.resize(content.size() + 65536);
            const zip_int64_t n = zip_fread(file.get(), content.data() + filled, content.size() - filled);
            if (n < 0) return Err{"read zip entry " + name + ": " + zip_file_strerror(file.get())};
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        content.resize(filled);

        const fs::path tmp = temporary_sibling(target);
        std::string write_error;
        if (!write_bytes(tmp, content, write_error)) return Err{"write " + target.string() + ": " + write_error};
        fs::permissions(tmp, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
        if (ec) return Err{"write " + target.string() + ": " + ec.message()};
        fs::rename(tmp, target, ec);
        if (ec) return Err{"rename " + target.string() + ": " + ec.message()};
        if (is_executable) found = target;
    }
    if (!found) return Err{"browser binary '" + std::string(executable) + "' not found in zip"};
    return *found;
}

}  // namespace corvane::tools::pdf_render
