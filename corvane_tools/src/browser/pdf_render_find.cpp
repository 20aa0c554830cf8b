// Finding a browser executable on the machine or in the download cache.
#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>

#include "corvane/platform/env.hpp"
#include "corvane_tools/browser/pdf_render.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> path_folders() {
    std::vector<std::string> out;
    const auto value = platform::get_env("PATH");
    if (!value) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(value->find(':', start), value->size());
        // An empty entry would mean the working directory: not searched.
        if (end > start) out.push_back(value->substr(start, end - start));
        if (end == value->size()) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

fs::path browser_cache_dir() {
    fs::path base;
    if (auto xdg = platform::get_env("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = platform::get_env("HOME"); home && !home->empty()) {
        base = fs::path(*home) / ".cache";
    } else {
        std::error_code ec;
        base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "corvane" / "browser";
}

std::vector<fs::path> installed_browser_paths() {
    return {"/opt/microsoft/msedge/msedge", "/opt/google/chrome/chrome"};
}

std::optional<fs::path> find_browser(const std::vector<fs::path>& installed) {
    if (auto bin = platform::get_env("CORVANE_CHROME_BIN"); bin && regular_file_at(*bin)) return fs::path(*bin);
    for (const auto& candidate : installed)
        if (regular_file_at(candidate)) return candidate;
    const auto folders = path_folders();
    for (const char* name : {"chrome-headless-shell", "microsoft-edge", "google-chrome", "chromium"}) {
        for (const auto& folder : folders) {
            fs::path candidate = fs::path(folder) / name;
            if (regular_file_at(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_browser() { return find_browser(installed_browser_paths()); }

bool cache_complete(const fs::path& dir) {
    return regular_file_at(dir / kExecutableName) && regular_file_at(dir / kCompleteMarker);
}

boost::asio::awaitable<Result<fs::path, std::string>> ensure_browser() {
    if (auto found = find_browser()) co_return *found;
    const fs::path cache = browser_cache_dir();
    if (cache_complete(cache)) co_return cache / kExecutableName;
    co_return co_await download_browser();
}

}  // namespace corvane::tools::pdf_render
