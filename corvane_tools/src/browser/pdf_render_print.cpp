// Printing an HTML file to PDF with a headless browser's command line.
#include <memory>

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/launch.hpp"
#include "corvane_tools/browser/pdf_render.hpp"
#include "corvane_tools/browser/runtime.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

namespace {

// On the browser thread: the print, with a gate of its own that lives as
// long as the browser does.
boost::asio::awaitable<Result<void, std::string>> print_through_gate(fs::path executable, fs::path html_path,
                                                                     fs::path out,
                                                                     corvane::http::AddressPolicy addresses) {
    auto started = browser::Gate::start(browser::Gate::Mode::closed);
    if (!started) co_return Err{started.error()};
    const std::shared_ptr<browser::Gate> gate = std::move(*started);
    gate->guard(std::move(addresses));
    platform::ChildCommand command;
    command.program = executable.string();
    command.args = print_arguments(html_path, out, gate->address());
    platform::ChildRunOptions options;
    options.child.stdin_mode = platform::ChildStdio::null;
    auto ran = co_await platform::run_child(std::move(command), std::move(options));
    if (!ran) co_return Err{"run browser '" + executable.string() + "': " + ran.error()};
    std::error_code ec;
    if (!ran->exit.success() || !fs::is_regular_file(out, ec))
        co_return Err{"browser failed to produce PDF: " +
                      std::string(util::trim_unicode(util::to_utf8_lossy(ran->stderr_text)))};
    co_return Result<void, std::string>{};
}

}  // namespace

std::string file_url(const fs::path& path) {
    std::string text = util::to_utf8_lossy(path.string());
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
    std::string url = "file://";
    url.reserve(url.size() + text.size());
    for (char c : text) {
        switch (c) {
            case ' ': url += "%20"; break;
            case '#': url += "%23"; break;
            case '%': url += "%25"; break;
            case '?': url += "%3F"; break;
            default: url.push_back(c);
        }
    }
    return url;
}

std::vector<std::string> print_arguments(const fs::path& html_path, const fs::path& out,
                                         const std::string& gate_address) {
    std::vector<std::string> args{"--headless", "--disable-gpu"};
    if (browser::running_as_root()) args.emplace_back("--no-sandbox");
    args.emplace_back("--disable-dev-shm-usage");
    args.emplace_back("--run-all-compositor-stages-before-draw");
    for (auto& arg : browser::gate_arguments(gate_address)) args.push_back(std::move(arg));
    args.push_back("--print-to-pdf=" + util::to_utf8_lossy(out.string()));
    args.push_back(file_url(html_path));
    return args;
}

boost::asio::awaitable<Result<void, std::string>> print_html_to_pdf(const fs::path& executable, const fs::path& html_path,
                                                                    const fs::path& out) {
    auto print = print_through_gate(executable, html_path, out, tool_reach()->addresses);
    co_return co_await browser::on_runtime<void>(std::move(print));
}

}  // namespace corvane::tools::pdf_render
