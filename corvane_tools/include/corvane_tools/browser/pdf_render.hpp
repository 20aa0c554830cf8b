#pragma once
// The browser executable: one installed on the machine, or Chrome's headless
// shell downloaded once into a per-user cache after a digest check. Shared
// by the browser tool and the PDF exporter program.
//
// Settings: CORVANE_CHROME_BIN (the executable to use when it names an
// existing file), CORVANE_CHROME_SHA256 (the expected SHA-256 of the archive;
// no download without it), CORVANE_CHROME_VERSIONS_URL (the version list)
// and CORVANE_CHROME_DOWNLOAD_URL (the archive base).
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/util/result.hpp"

namespace corvane::tools::pdf_render {

inline constexpr std::string_view kDefaultVersionsUrl =
    "https://googlechromelabs.github.io/chrome-for-testing/last-known-good-versions.json";
inline constexpr std::string_view kDefaultDownloadUrl = "https://storage.googleapis.com/chrome-for-testing-public";
inline constexpr std::string_view kPlatform = "linux64";
inline constexpr std::string_view kArchiveName = "chrome-headless-shell-linux64.zip";
inline constexpr std::string_view kExecutableName = "chrome-headless-shell";
// Written last by the unpacking, holding the archive's SHA-256: the cache
// is complete when it and the executable exist.
inline constexpr std::string_view kCompleteMarker = ".corvane-complete";
inline constexpr std::string_view kLockFile = ".corvane-lock";

// $XDG_CACHE_HOME (when absolute), else $HOME/.cache, else the temporary
// folder; then corvane/browser. It need not exist.
std::filesystem::path browser_cache_dir();

// The usual install places, in the order they are tried (Edge before Chrome).
std::vector<std::filesystem::path> installed_browser_paths();

// The first existing regular file of: CORVANE_CHROME_BIN, `installed`, then
// the names chrome-headless-shell, microsoft-edge, google-chrome and chromium
// in every folder of PATH (the name loop outside).
std::optional<std::filesystem::path> find_browser(const std::vector<std::filesystem::path>& installed);
std::optional<std::filesystem::path> find_browser();

// Whether the cache folder holds the executable and the marker.
bool cache_complete(const std::filesystem::path& dir);

// An installed browser, else the complete cache, else a download.
boost::asio::awaitable<Result<std::filesystem::path, std::string>> ensure_browser();

// Downloads, checks and unpacks the headless shell into the cache folder;
// one download at a time across processes (a lock file in the folder).
boost::asio::awaitable<Result<std::filesystem::path, std::string>> download_browser();

// The browser's arguments after the program name for printing the page at
// `document_url` into `out`: every connection of the page goes through the
// gate at `gate_address` (gate.hpp).
std::vector<std::string> print_arguments(const std::string& document_url, const std::filesystem::path& out,
                                         const std::string& gate_address);

// Prints the HTML file into `out` with the browser's headless command-line
// printing; fails unless the browser ends with 0 and `out` then exists. The
// file is read here (64 MiB at most) and the browser is given it by a gate
// of the print's own, at an address of the gate's (never a file:// one, so
// the page opens no file of this machine). Everything else the page asks
// for goes through that gate, guarded by the tools' address rules in force
// (corvane/kernel/tool_reach.hpp): what it refuses is missing from the
// page, and the print goes on without it.
boost::asio::awaitable<Result<void, std::string>> print_html_to_pdf(const std::filesystem::path& browser,
                                                                    const std::filesystem::path& html_path,
                                                                    const std::filesystem::path& out);

// How far unpacking an archive goes: its entries, the bytes they expand to
// together, and how many times its packed size an entry may expand to once
// past `ratio_floor_bytes`. Each is checked as the bytes come, before more
// are written: an archive past one fails without being unpacked further.
struct ZipLimits {
    std::uint64_t max_entries = 100000;
    std::uint64_t max_total_bytes = std::uint64_t{4} << 30;
    std::uint64_t max_ratio = 200;
    std::uint64_t ratio_floor_bytes = std::uint64_t{1} << 20;
};

// Unpacks a zip archive into `dir`, without its top folder; entries that
// would land outside `dir` are skipped. Entries are written as they are
// read, a block at a time. The path of the unpacked `executable`, or the
// failure text.
Result<std::filesystem::path, std::string> extract_browser_zip(std::string_view bytes, const std::filesystem::path& dir,
                                                               std::string_view executable,
                                                               const ZipLimits& limits = {});

}  // namespace corvane::tools::pdf_render
