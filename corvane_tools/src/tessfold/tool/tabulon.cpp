// Locating, downloading and running Tabulon.
#include "corvane_tools/tessfold/tabulon.hpp"

#include <algorithm>

#include "corvane/http/address_guard.hpp"
#include "corvane/http/client.hpp"
#include "corvane/kernel/handed_tool_addresses.hpp"
#include "corvane/kernel/tool_reach.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/platform/digest.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/platform/fs.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/platform/self.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/http/client_builder.hpp"

namespace corvane::tools::tessfold {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvane_tools::tessfold";

bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Downloads of every tool of the process go one at a time: they share the
// default location and its temporary file.
async::FairSemaphore& download_gate() {
    static auto* gate = new async::FairSemaphore(1);
    return *gate;
}

bool same_digest(std::string_view expected, std::string_view got) {
    return expected.size() == got.size() && util::ascii_iequals(expected, got);
}

// Writes the checked body beside the target and moves it into place (blocking).
Result<void, std::string> install(const std::string& body, const fs::path& target) {
    const fs::path dir = target.parent_path();
    platform::FsError error;
    if (!dir.empty() && !platform::create_dir_all(dir, &error))
        return Err{"create cache dir " + dir.string() + ": " + error.message};
    fs::path partial = target;
    partial.replace_extension("tmp");
    if (!platform::write_private_file(partial, body, &error)) return Err{"write " + partial.string() + ": " + error.message};
    std::error_code ec;
    fs::permissions(partial, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return Err{"write " + partial.string() + ": " + ec.message()};
    if (!platform::rename_path(partial, target, &error)) return Err{"rename to " + target.string() + ": " + error.message};
    return {};
}

// The longest prefix of `bytes` that does not end inside a character.
std::size_t whole_characters(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const std::size_t lead = util::utf8_floor(bytes, bytes.size() - 1);
    const auto byte = static_cast<unsigned char>(bytes[lead]);
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return lead + length <= bytes.size() ? bytes.size() : lead;
}

std::string stream_text(std::string bytes) { return util::is_valid_utf8(bytes) ? std::move(bytes) : std::string(); }

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) {
        if (!out.empty()) out.push_back(' ');
        out += arg;
    }
    return out;
}

// The path found for the tool, filling its cell on the first need.
asio::awaitable<Result<fs::path, std::string>> tabulon_for(const TessfoldTool& tool) {
    if (auto path = tool.tabulon_path.get()) co_return *path;
    auto gate = tool.tabulon_gate;
    auto permit = co_await gate->acquire();
    if (auto path = tool.tabulon_path.get()) co_return *path;
    auto found = co_await ensure_binary(tool.config);
    if (!found) co_return Err{found.error()};
    tool.tabulon_path.set(*found);
    co_return std::move(*found);
}

}  // namespace

fs::path default_tabulon_path() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) cwd = ".";
    return cwd / "data" / "tabulon" / "tabulon";
}

std::optional<fs::path> pdf_exporter_path(const TessfoldConfig& config) {
    if (auto named = platform::get_env("CORVANE_PDF_EXPORTER"); named && regular_file_at(*named)) return fs::path(*named);
    if (config.pdf_exporter && regular_file_at(*config.pdf_exporter)) return fs::path(*config.pdf_exporter);
    if (auto self = platform::current_executable()) {
        fs::path beside = self->parent_path() / "quirepress";
        if (regular_file_at(beside)) return beside;
    }
    return std::nullopt;
}

std::chrono::seconds run_limit(std::uint64_t timeout_secs) {
    const std::uint64_t seconds = std::clamp<std::uint64_t>(timeout_secs, 1, std::uint64_t{1} << 30);
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

asio::awaitable<Result<void, std::string>> download_tabulon(const std::optional<std::string>& download_url,
                                                            const std::optional<std::string>& sha256,
                                                            const fs::path& target) {
    const std::string expected = sha256 && !sha256->empty() ? *sha256 : std::string(kBuiltinTabulonSha256);
    const std::string source = download_url ? *download_url : std::string(kBuiltinTabulonUrl);
    log::info(kLogTarget, "tessfold: downloading tabulon from " + source);
    auto options = http::client_builder();
    // Release downloads answer with redirects, and the file is large.
    options.follow_redirects = true;
    options.timeout = std::chrono::minutes(10);
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.url = source;
    // The operator's address; every redirect from it goes through the address guard.
    auto response =
        co_await corvane::http::send_guarded(client, std::move(request), tool_reach()->addresses, true);
    if (!response) co_return Err{"download " + source + ": " + response.error().text()};
    if (response->status < 200 || response->status > 299)
        co_return Err{"download " + source + ": HTTP " + std::to_string(response->status) + " " +
                      corvane::http::reason_phrase(response->status)};
    auto body = co_await response->read_body();
    if (!body) co_return Err{"download " + source + ": " + body.error()};
    const std::string got = platform::sha256_hex(*body);
    if (!same_digest(expected, got))
        co_return Err{"SHA-256 mismatch for " + source + ": expected " + expected + ", got " + got};
    auto write = [&body, &target] { return install(*body, target); };
    auto written = co_await platform::run_blocking(std::move(write));
    if (!written) co_return Err{written.error()};
    log::info(kLogTarget, "tessfold: tabulon ready at " + target.string());
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<fs::path, std::string>> ensure_binary(const TessfoldConfig& config) {
    if (config.binary) {
        if (regular_file_at(*config.binary)) co_return fs::path(*config.binary);
        co_return Err{"configured binary not found: " + *config.binary};
    }
    const fs::path target = default_tabulon_path();
    if (regular_file_at(target)) co_return target;
    if (!config.auto_download)
        co_return Err{"tabulon binary not found at " + target.string() + " and auto_download is disabled"};
    auto permit = co_await download_gate().acquire();
    // Another tool's download may have finished while this one waited.
    if (regular_file_at(target)) co_return target;
    auto downloaded = co_await download_tabulon(config.download_url, config.sha256, target);
    if (!downloaded) co_return Err{downloaded.error()};
    co_return target;
}

asio::awaitable<Result<std::string, std::string>> run_tabulon(const TessfoldTool& tool,
                                                              const std::vector<std::string>& args,
                                                              const fs::path& cwd) {
    auto ran = co_await run_tabulon_bounded(tool, args, cwd, std::size_t{256} << 20);
    if (!ran) co_return Err{std::move(ran.error())};
    co_return std::move(ran->text);
}

asio::awaitable<Result<TabulonOutput, std::string>> run_tabulon_bounded(const TessfoldTool& tool,
                                                                        const std::vector<std::string>& args,
                                                                        const fs::path& cwd,
                                                                        std::size_t max_stdout_bytes) {
    auto program = co_await tabulon_for(tool);
    if (!program) co_return Err{program.error()};
    platform::ChildCommand command;
    // Absolute, so that neither PATH nor the run's working directory changes which file runs.
    std::error_code ec;
    const fs::path absolute = fs::absolute(*program, ec);
    command.program = (ec ? *program : absolute).string();
    command.args = args;
    platform::ChildRunOptions options;
    options.child.cwd = cwd;
    options.child.stdin_mode = platform::ChildStdio::null;
    options.child.env = {{"TABULON_SKIP_UPDATE", "1"}, {"TABULON_RESIDENT_FLUSH", "each"}};
    if (auto exporter = pdf_exporter_path(tool.config)) {
        options.child.env.emplace_back("TABULON_PLUGIN_EXPORTER_PDF", exporter->string());
        // The exporter's browser page reaches what a call's browser pages reach.
        options.child.env.emplace_back(std::string(kToolAddressesEnv), tool_addresses_text(tool_reach()->addresses));
    }
    options.child.time_limit = run_limit(tool.config.timeout_secs);
    options.child.kill_grace = std::chrono::milliseconds(500);
    options.max_stdout_bytes = max_stdout_bytes;
    options.max_stderr_bytes = std::size_t{16} << 20;
    auto ran = co_await platform::run_child(std::move(command), std::move(options));
    if (!ran) co_return Err{"cannot run tabulon: " + ran.error()};
    if (ran->exit.timed_out)
        co_return Err{"tabulon timed out after " + std::to_string(tool.config.timeout_secs) + "s"};
    // Output cut at the limit ends on a whole character.
    const bool cut = ran->stdout_truncated;
    if (cut) ran->stdout_text.resize(whole_characters(ran->stdout_text));
    std::string out = stream_text(std::move(ran->stdout_text));
    if (ran->exit.success()) co_return TabulonOutput{std::move(out), cut};
    const std::string err = stream_text(std::move(ran->stderr_text));
    std::string_view detail = util::trim_unicode(err);
    if (detail.empty()) detail = util::trim_unicode(out);
    co_return Err{"tabulon " + joined(args) + " failed (exit " + std::to_string(ran->exit.code()) + "): " +
                  std::string(detail)};
}

}  // namespace corvane::tools::tessfold
