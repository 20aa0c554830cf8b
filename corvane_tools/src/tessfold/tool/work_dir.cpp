#include "corvane_tools/tessfold/work_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <atomic>

#include "corvane/platform/self.hpp"

namespace corvane::tools::tessfold {

namespace fs = std::filesystem;

namespace {

// Numbers the kept working directories of every office-documents tool of the process.
std::atomic<std::uint64_t> g_next_dir{0};

fs::path absolute_or_same(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

}  // namespace

CallWorkDir::CallWorkDir(CallWorkDir&& other) noexcept
    : path_(std::move(other.path_)), kept_(other.kept_), owned_(std::exchange(other.owned_, false)) {}

CallWorkDir::~CallWorkDir() {
    if (!owned_ || kept_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Result<CallWorkDir, std::string> make_tempdir(const ToolContext* ctx) {
    if (ctx && ctx->temp_dir) {
        const std::uint64_t n = g_next_dir.fetch_add(1);
        fs::path dir = absolute_or_same(*ctx->temp_dir / ("office_" + std::to_string(platform::current_process_id()) +
                                                          "_" + std::to_string(n)));
        std::error_code ignored;  // the first use of the directory reports it
        fs::create_directories(dir, ignored);
        return CallWorkDir(std::move(dir), true);
    }
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (absolute_or_same(base) / "tessfold-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Err{"create working directory in " + base.string() + ": " + std::strerror(errno)};
    return CallWorkDir(fs::path(pattern), false);
}

}  // namespace corvane::tools::tessfold
