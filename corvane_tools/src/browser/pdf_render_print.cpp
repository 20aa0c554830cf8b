// Printing a document's HTML to PDF with a headless browser's command line.
#include <array>
#include <memory>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/platform/random.hpp"
#include "corvane/platform/random_access_file.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "corvane_tools/browser/runtime.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

namespace {

// The most bytes of a document's HTML that is printed.
constexpr std::uint64_t kMostDocumentBytes = std::uint64_t{64} << 20;

// Sixteen random bytes as hexadecimal.
std::string unguessable_name() {
    std::array<std::uint8_t, 16> bytes{};
    platform::random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

// On the browser thread: the print, with a gate of its own that serves the
// browser the document at an address of the gate's own and lives as long as
// the browser does.
boost::asio::awaitable<Result<void, std::string>> print_through_gate(fs::path executable, std::string html,
                                                                     fs::path out,
                                                                     corvane::http::AddressPolicy addresses) {
    auto started = browser::Gate::start(browser::Gate::Mode::guarded, std::move(addresses));
    if (!started) co_return Err{started.error()};
    const std::shared_ptr<browser::Gate> gate = std::move(*started);
    // An address nobody else can guess, on the gate itself: the browser asks
    // the gate for it, and the gate answers with the document.
    const std::string url = gate->address() + "/" + unguessable_name() + "/document.html";
    gate->serve_document(url, std::move(html));
    platform::ChildCommand command;
    command.program = executable.string();
    command.args = print_arguments(url, out, gate->address());
    platform::ChildRunOptions options;
    options.child.stdin_mode = platform::ChildStdio::null;
    // Only this browser's connections are served.
    options.started = [gate](pid_t pid) { gate->serve([pid] { return std::vector<pid_t>{pid}; }); };
    auto ran = co_await platform::run_child(std::move(command), std::move(options));
    if (!ran) co_return Err{"run browser '" + executable.string() + "': " + ran.error()};
    std::error_code ec;
    if (!ran->exit.success() || !fs::is_regular_file(out, ec))
        co_return Err{"browser failed to produce PDF: " +
                      std::string(util::trim_unicode(util::to_utf8_lossy(ran->stderr_text)))};
    co_return Result<void, std::string>{};
}

}  // namespace

std::vector<std::string> print_arguments(const std::string& document_url, const fs::path& out,
                                         const std::string& gate_address) {
    std::vector<std::string> args{"--headless", "--disable-gpu"};
    if (browser::running_as_root()) args.emplace_back("--no-sandbox");
    args.emplace_back("--disable-dev-shm-usage");
    args.emplace_back("--run-all-compositor-stages-before-draw");
    for (auto& arg : browser::gate_arguments(gate_address)) args.push_back(std::move(arg));
    args.push_back("--print-to-pdf=" + util::to_utf8_lossy(out.string()));
    args.push_back(document_url);
    return args;
}

boost::asio::awaitable<Result<void, std::string>> print_html_to_pdf(const fs::path& executable, const fs::path& html_path,
                                                                    const fs::path& out) {
    // The document is read here and handed over by the gate: the browser
    // opens no file of this machine.
    auto read = [html_path]() -> Result<std::string, std::string> {
        auto bytes = platform::read_file_bytes(html_path, kMostDocumentBytes);
        if (bytes) return std::move(*bytes);
        if (bytes.error().too_large)
            return Err{"the document's HTML is larger than " + std::to_string(kMostDocumentBytes) + " bytes"};
        return Err{"read " + html_path.string() + ": " + bytes.error().message};
    };
    auto html = co_await platform::run_blocking(std::move(read));
    if (!html) co_return Err{html.error()};
    auto print = print_through_gate(executable, std::move(*html), out, tool_reach()->addresses);
    co_return co_await browser::on_runtime<void>(std::move(print));
}

}  // namespace corvane::tools::pdf_render
