// Result archives: stored entries, each dated 1980-01-01 00:00 with the
// regular-file mode 644; a name the archive already holds is refused.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "corvane/platform/random_access_file.hpp"
#include "corvane_tools/tessfold/documents.hpp"

namespace corvane::tools::tessfold {

namespace {

// The DOS date of 1980-01-01 (day 1, month 1, year 0) and the time 00:00:00.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kRegularFile644 = 0100644u << 16;

// An archive without entries: its end-of-central-directory record alone.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

std::string archive_error(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

Result<void, std::string> write_zip(const std::vector<ZipEntry>& entries, const std::filesystem::path& zip_path) {
    const int fd = ::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Err{"create zip: " + std::string(std::strerror(errno))};
    if (entries.empty()) {
        const bool written = ::write(fd, kEmptyArchive, sizeof kEmptyArchive) == static_cast<ssize_t>(sizeof kEmptyArchive);
        const int saved = errno;
        ::close(fd);
        if (!written) return Err{"zip finish: " + std::string(std::strerror(saved))};
        return {};
    }
    ::close(fd);
    int code = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = "create zip: " + std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Err{std::move(message)};
    }
    // The archive reads the entries' bytes when it is closed.
    std::vector<std::unique_ptr<std::string>> contents;
    contents.reserve(entries.size());
    auto abandon = [&](std::string message) -> Result<void, std::string> {
        zip_discard(archive);
        return Err{std::move(message)};
    };
    for (const auto& entry : entries) {
        auto bytes = platform::read_file_bytes(entry.source);
        if (!bytes) return abandon("read " + entry.source.string() + ": " + bytes.error().message);
        contents.push_back(std::make_unique<std::string>(std::move(*bytes)));
        const std::string& data = *contents.back();
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        if (!source) return abandon("zip write " + entry.name + ": " + archive_error(archive));
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return abandon("zip start " + entry.name + ": " + archive_error(archive));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) != 0 ||
            zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFile644) != 0)
            return abandon("zip start " + entry.name + ": " + archive_error(archive));
    }
    if (zip_close(archive) != 0) return abandon("zip finish: " + archive_error(archive));
    return {};
}

}  // namespace corvane::tools::tessfold
