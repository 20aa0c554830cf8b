// Printing an HTML file to PDF with a headless browser's command line.
#include "corvane/platform/child_process.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/browser/pdf_render.hpp"

namespace corvane::tools::pdf_render {

namespace fs = std::filesystem;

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

boost::asio::awaitable<Result<void, std::string>> print_html_to_pdf(const fs::path& browser, const fs::path& html_path,
                                                                    const fs::path& out) {
    platform::ChildCommand command;
    command.program = browser.string();
    command.args = {"--headless",
                    "--disable-gpu",
                    "--no-sandbox",
                    "--disable-dev-shm-usage",
                    "--run-all-compositor-stages-before-draw",
                    "--print-to-pdf=" + util::to_utf8_lossy(out.string()),
                    file_url(html_path)};
    platform::ChildRunOptions options;
    options.child.stdin_mode = platform::ChildStdio::null;
    auto ran = co_await platform::run_child(std::move(command), std::move(options));
    if (!ran) co_return Err{"run browser '" + browser.string() + "': " + ran.error()};
    std::error_code ec;
    if (!ran->exit.success() || !fs::is_regular_file(out, ec))
        co_return Err{"browser failed to produce PDF: " +
                      std::string(util::trim_unicode(util::to_utf8_lossy(ran->stderr_text)))};
    co_return Result<void, std::string>{};
}

}  // namespace corvane::tools::pdf_render
