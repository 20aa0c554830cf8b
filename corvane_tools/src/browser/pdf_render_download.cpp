// Downloading Chrome's headless shell into the cache: the archive's digest
// is checked before anything is unpacked, the unpacking happens in a
// temporary folder moved into place, and the marker is written last, so no
// partly written executable is ever started. One download at a time across
// processes, under a lock file in the cache folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "corvane/http/address_guard.hpp"
#include "corvane/http/client.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/json.hpp"
#include "corvane/util/json_parse.hpp"
#include "corvane/util/text.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace corvane::tools::pdf_render {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvane_tools::pdf_render";
// The list of versions is a short record (a kilobyte or two): a longer
// answer is not read, and the download fails with why.
constexpr std::uint64_t kMaxVersionsBytes = 1024 * 1024;

std::string setting(std::string_view name, std::string_view fallback) {
    auto value = platform::get_env(name);
    return value && !util::is_blank(*value) ? std::string(util::trim_unicode(*value)) : std::string(fallback);
}

std::string lower_ascii(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The lock file, held while the descriptor is open.
class CacheLock {
public:
    explicit CacheLock(int fd) : fd_(fd) {}
    CacheLock(CacheLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    CacheLock& operator=(CacheLock&&) = delete;
    ~CacheLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }

private:
    int fd_;
};

// Polls for the lock without holding a thread while another process has it.
asio::awaitable<Result<CacheLock, std::string>> lock_cache(const fs::path& cache) {
    const fs::path path = cache / kLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) co_return Err{"lock browser cache " + cache.string() + ": " + std::strerror(errno)};
    CacheLock lock(fd);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) co_return std::move(lock);
        if (errno != EWOULDBLOCK && errno != EINTR)
            co_return Err{"lock browser cache " + cache.string() + ": " + std::strerror(errno)};
        if (std::chrono::steady_clock::now() >= give_up)
            co_return Err{"lock browser cache " + cache.string() + ": timed out"};
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Moves what `staging` holds into `cache` and writes the marker last.
Result<void, std::string> install(const fs::path& staging, const fs::path& cache, const std::string& digest) {
    std::error_code ec;
    fs::remove(cache / kCompleteMarker, ec);
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
        const auto name = entry.path().filename();
        if (name == kLockFile || name == kCompleteMarker) continue;
        const fs::path target = cache / name;
        if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target, ec);
        fs::rename(entry.path(), target, ec);
        if (ec) return Err{"rename " + target.string() + ": " + ec.message()};
    }
    if (ec) return Err{"read " + staging.string() + ": " + ec.message()};
    const fs::path marker = cache / kCompleteMarker;
    const fs::path partial = cache / (std::string(kCompleteMarker) + ".tmp");
    platform::FsError error;
    if (!platform::write_private_file(partial, digest + "\n", &error))
        return Err{"write " + marker.string() + ": " + error.message};
    if (!platform::rename_path(partial, marker, &error)) return Err{"rename " + marker.string() + ": " + error.message};
    return {};
}

// Checks, unpacks and installs the archive (blocking; on the pool).
Result<fs::path, std::string> check_and_unpack(const std::string& bytes, const std::string& address,
                                               const std::string& expected, const fs::path& cache) {
    const std::string got = platform::sha256_hex(bytes);
    if (got != expected) return Err{"SHA-256 mismatch for " + address + ": expected " + expected + ", got " + got};
    std::string pattern = (cache / ".unpack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Err{"create browser cache " + cache.string() + ": " + std::strerror(errno)};
    const fs::path staging(pattern);
    auto unpacked = extract_browser_zip(bytes, staging, kExecutableName);
    Result<fs::path, std::string> outcome = Err{std::string()};
    if (!unpacked) {
        outcome = Err{unpacked.error()};
    } else if (auto installed = install(staging, cache, got); !installed) {
        outcome = Err{installed.error()};
    } else {
        outcome = cache / fs::relative(*unpacked, staging);
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return outcome;
}

}  // namespace

asio::awaitable<Result<fs::path, std::string>> download_browser() {
    const auto expected_setting = platform::get_env("CORVANE_CHROME_SHA256");
    if (!expected_setting || util::is_blank(*expected_setting))
        co_return Err{std::string("browser download needs CORVANE_CHROME_SHA256 (the archive's SHA-256); install "
                                  "chromium or set CORVANE_CHROME_BIN")};
    const std::string expected = lower_ascii(std::string(util::trim_unicode(*expected_setting)));

    const fs::path cache = browser_cache_dir();
    if (platform::FsError error; !platform::create_dir_all(cache, &error))
        co_return Err{"create browser cache " + cache.string() + ": " + error.message};
    auto lock = co_await lock_cache(cache);
    if (!lock) co_return Err{lock.error()};
    // Another download may have finished while this one waited for the lock.
    if (cache_complete(cache)) co_return cache / kExecutableName;

    auto list_options = http::client_builder();
    list_options.timeout = std::chrono::seconds(30);
    list_options.follow_redirects = true;
    list_options.max_body_bytes = kMaxVersionsBytes;
    const corvane::http::Client list_client(std::move(list_options));
    corvane::http::Request list_request;
    list_request.url = setting("CORVANE_CHROME_VERSIONS_URL", kDefaultVersionsUrl);
    // The configured addresses; every redirect from them goes through the address guard.
    const auto addresses = tool_reach()->addresses;
    auto list_response = co_await corvane::http::send_guarded(list_client, std::move(list_request), addresses, true);
    if (!list_response) co_return Err{"fetch chrome versions: " + list_response.error().text()};
    auto list_body = co_await list_response->read_body();
    if (!list_body) co_return Err{"fetch chrome versions: " + list_body.error()};
    auto read = read_json(*list_body);
    if (!read) co_return Err{"parse chrome versions: " + read.error().message};
    const Json& versions = *read;
    const Json::json_pointer stable("/channels/Stable/version");
    if (!versions.contains(stable) || !versions.at(stable).is_string())
        co_return Err{std::string("no Stable version in last-known-good-versions.json")};

    std::string base = setting("CORVANE_CHROME_DOWNLOAD_URL", kDefaultDownloadUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string address = base + "/" + versions.at(stable).get<std::string>() + "/" + std::string(kPlatform) +
                                "/" + std::string(kArchiveName);
    log::info(kLogTarget, "tabulon pdf exporter: downloading " + address);

    auto archive_options = http::client_builder();
    archive_options.timeout = std::chrono::minutes(10);
    archive_options.follow_redirects = true;
    archive_options.max_body_bytes = std::uint64_t{2} << 30;
    const corvane::http::Client archive_client(std::move(archive_options));
    corvane::http::Request archive_request;
    archive_request.url = address;
    auto archive = co_await corvane::http::send_guarded(archive_client, std::move(archive_request), addresses, true);
    if (!archive) co_return Err{"download browser: " + archive.error().text()};
    if (archive->status < 200 || archive->status > 299)
        co_return Err{"download browser " + address + ": HTTP " + std::to_string(archive->status) + " " +
                      corvane::http::reason_phrase(archive->status)};
    auto bytes = co_await archive->read_body();
    if (!bytes) co_return Err{"download browser: " + bytes.error()};

    auto unpack = [bytes = std::move(*bytes), address, expected, cache] {
        return check_and_unpack(bytes, address, expected, cache);
    };
    auto installed = co_await platform::run_blocking(std::move(unpack));
    if (!installed) co_return Err{installed.error()};
    log::info(kLogTarget, "tabulon pdf exporter: browser ready at " + installed->string());
    co_return std::move(*installed);
}

}  // namespace corvane::tools::pdf_render
