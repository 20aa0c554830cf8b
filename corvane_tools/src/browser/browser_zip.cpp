// Unpacking the downloaded browser archive.
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "corvane_tools/browser/pdf_render.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

namespace {

// Discarding closes the archive without writing anything back, and frees the source that the
// archive took over when it was opened.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The entry's name below the archive's top folder; empty when it is to be
// skipped (the top level itself, an absolute name, or one that climbs out).
std::string relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return {};
    // Cuts off the first component: "top/lib/a.so" becomes "lib/a.so", while a plain "readme" has
    // no folder to drop and is skipped.
    const auto slash = name.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view rest = name.substr(slash + 1);
    if (rest.empty() || rest.front() == '/') return {};
    std::size_t start = 0;
    for (;;) {
        // Components are compared whole, so "top/a/../b" is refused and "top/a..b" is kept. Taking
        // the smaller of npos and the size ends the last component at the end of the name.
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

// The result stays in the target's folder, so the later rename doesn't cross file systems.
// "lib.so" gives "lib.tmp" and "tool" gives "tool.tmp". Siblings may share a name, which works
// because each entry is renamed before the next is written.
fs::path temporary_sibling(const fs::path& target) {
    fs::path tmp = target;
    if (target.has_extension()) tmp.replace_extension("tmp");
    else tmp += ".tmp";
    return tmp;
}

// Writes the entry's content to `path` as it is read, within what is left
// of the archive's bytes and the entry's ratio; the failure text otherwise.
Result<void, std::string> unpack_entry(zip_file_t* file, const zip_stat_t& st, const std::string& name,
                                       const fs::path& path, const fs::path& target, std::uint64_t& total,
                                       const ZipLimits& limits) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Errors name the target, not the temporary path, as that is the file the caller knows.
    if (!out) return Err{"write " + target.string() + ": " + std::strerror(errno)};
    // With no recorded packed size this is 0, and the entry may then grow to ratio_floor_bytes if
    // a ratio is set. With a ratio of 100 and a floor of 1000, 50 packed bytes allow 5000 and 5
    // allow 1000. A ratio of 0 turns this limit off.
    const std::uint64_t packed = st.valid & ZIP_STAT_COMP_SIZE ? st.comp_size : 0;
    // The most this entry may expand to by its ratio (saturating).
    const std::uint64_t by_ratio = limits.max_ratio == 0 || packed > UINT64_MAX / limits.max_ratio
                                       ? UINT64_MAX
                                       : std::max(packed * limits.max_ratio, limits.ratio_floor_bytes);
    std::uint64_t written = 0;
    std::vector<char> block(65536);
    for (;;) {
        const zip_int64_t n = zip_fread(file, block.data(), block.size());
        if (n < 0) return Err{"read zip entry " + name + ": " + zip_file_strerror(file)};
        if (n == 0) break;
        const auto got = static_cast<std::uint64_t>(n);
        // Counts the bytes really unpacked, not the size the archive states. Subtracting avoids an
        // overflow in total + got and relies on total staying within the limit: with a limit of
        // 100 and 90 used, a block of 11 is refused before it is written.
        if (got > limits.max_total_bytes - total)
            return Err{"browser zip expands to more than " + std::to_string(limits.max_total_bytes) + " bytes"};
        if (got > by_ratio - written)
            return Err{"browser zip entry " + name + " expands to more than " + std::to_string(limits.max_ratio) +
                       " times its packed size"};
        total += got;
        written += got;
        out.write(block.data(), static_cast<std::streamsize>(n));
        if (!out) return Err{"write " + target.string() + ": write failed"};
    }
    // Closing flushes the stream's buffer, so a failed last write may show up only here.
    out.close();
    if (!out) return Err{"write " + target.string() + ": write failed"};
    return {};
}

}  // namespace

Result<fs::path, std::string> extract_browser_zip(std::string_view bytes, const fs::path& dir,
                                                  std::string_view executable, const ZipLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It isn't copied either, so bytes must stay valid
    // for as long as the archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Err{"open browser zip: " + text};
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source with the caller. After a successful one the archive owns
        // it, and freeing it here would be a double free.
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Err{"open browser zip: " + text};
    }
    zip_error_fini(&error);

    std::optional<fs::path> found;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count > 0 && static_cast<std::uint64_t>(count) > limits.max_entries)
        return Err{"browser zip holds " + std::to_string(count) + " entries; at most " +
                   std::to_string(limits.max_entries)};
    // Runs across the whole archive: unpack_entry adds to it by reference, while the ratio is
    // counted anew for each entry.
    std::uint64_t total = 0;
    for (zip_int64_t index = 0; index < count; ++index) {
        const auto at = static_cast<zip_uint64_t>(index);
        zip_stat_t st;
        zip_stat_init(&st);
        // The name may be read only when its flag is set, so a missing flag is treated like a
        // failed stat.
        if (zip_stat_index(archive.get(), at, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Err{"browser zip entry " + std::to_string(index) + ": " + zip_strerror(archive.get())};
        const std::string name = st.name;
        // Folder entries aren't needed, because the parents of each file are created below.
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
            // Unix systems keep the mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular
            // file with 0755. An entry without type bits is taken as a regular file, and the 0777
            // mask drops bits such as setuid.
            const auto unix_mode = static_cast<mode_t>(attributes >> 16);
            if ((unix_mode & S_IFMT) != 0 && (unix_mode & S_IFMT) != S_IFREG) continue;
            if ((unix_mode & 0777) != 0) mode = unix_mode & 0777;
        }
        const bool is_executable = last_component(name) == executable;
        // Makes the binary runnable even when the archive carries no mode: 0644 becomes 0755.
        if (is_executable) mode |= S_IRUSR | S_IXUSR | S_IXGRP | S_IXOTH;

        const fs::path target = dir / relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Err{"create dir: " + ec.message()};

        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(archive.get(), at, 0), zip_fclose);
        if (!file) return Err{"browser zip entry " + std::to_string(index) + ": " + zip_strerror(archive.get())};
        const fs::path tmp = temporary_sibling(target);
        // Just the unfinished temporary file is removed; files from earlier entries stay in dir.
        if (auto unpacked = unpack_entry(file.get(), st, name, tmp, target, total, limits); !unpacked) {
            fs::remove(tmp, ec);
            return Err{std::move(unpacked.error())};
        }
        // The mode is set before the rename, so the file has it from the moment it appears under
        // its final name.
        fs::permissions(tmp, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
        if (ec) return Err{"write " + target.string() + ": " + ec.message()};
        fs::rename(tmp, target, ec);
        if (ec) return Err{"rename " + target.string() + ": " + ec.message()};
        // Unpacking goes on after a match, because the binary needs the rest of the archive too;
        // if several entries bear the name, the last one is returned.
        if (is_executable) found = target;
    }
    if (!found) return Err{"browser binary '" + std::string(executable) + "' not found in zip"};
    return *found;
}

}  // namespace corvane::tools::pdf_render
