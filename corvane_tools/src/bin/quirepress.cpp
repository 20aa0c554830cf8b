// quirepress: the PDF exporter that Tabulon starts. "--info" prints the
// manifest; "export <source> --out <target>" renders the document to HTML
// with Tabulon's "view" command (the program in TABULON_BIN, else "tabulon")
// and prints that page to the target with a headless browser. The page
// reaches what the caller's tools reach: the address rules its starter hands
// on (CORVANE_TOOL_ADDRESSES), else the defaults, which refuse this machine
// and its networks.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "corvane/kernel/handed_tool_addresses.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/child_process.hpp"
#include "corvane/platform/env.hpp"
#include "corvane/util/text.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/browser/pdf_render.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using corvane::Err;
using corvane::Result;

constexpr std::string_view kManifest =
    "{\n"
    "  \"name\": \"quirepress\",\n"
    "  \"version\": \"0.1.0\",\n"
    "  \"protocol\": 1,\n"
    "  \"kinds\": [\"exporter\"],\n"
    "  \"extensions\": [\".pdf\"],\n"
    "  \"runtime\": \"native-cpp\",\n"
    "  \"idle_timeout_seconds\": { \"default\": 60, \"verbs\": { \"export\": 180 } },\n"
    "  \"supports\": [\"from:docx\", \"from:xlsx\", \"from:pptx\"]\n"
    "}";

constexpr int kExportFailed = 3;
constexpr int kUsage = 64;

struct ExportArgs {
    std::string source;
    std::string out;
};

// The arguments from the verb on.
std::optional<ExportArgs> parse_export_args(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0] != "export") return std::nullopt;
    std::optional<std::string> target;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] != "--out") continue;
        if (i + 1 >= args.size()) {
            target.reset();
            break;
        }
        target = args[++i];
    }
    if (!target) return std::nullopt;
    return ExportArgs{args[1], *target};
}

std::string office_bin() { return corvane::platform::get_env("TABULON_BIN").value_or("tabulon"); }

// The HTML file beside the target: its extension replaced by "html", or
// "<stem>.render.html" when the target is itself an HTML file; absolute, so
// that the page address names the file Tabulon wrote.
fs::path html_path_for(const fs::path& out) {
    fs::path html = out;
    std::string ext = html.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".html") html.replace_filename(html.stem().string() + ".render.html");
    else html.replace_extension("html");
    std::error_code ec;
    fs::path absolute = fs::absolute(html, ec);
    return ec ? html : absolute;
}

std::string trimmed_text(const std::string& bytes) {
    return std::string(corvane::util::trim_unicode(corvane::util::to_utf8_lossy(bytes)));
}

asio::awaitable<Result<void, std::string>> render_html(const std::string& program, const std::string& source,
                                                       const fs::path& html_path) {
    corvane::platform::ChildCommand command;
    command.program = program;
    command.args = {"view", source, "html", "-o", html_path.string()};
    corvane::platform::ChildRunOptions options;
    options.child.stdin_mode = corvane::platform::ChildStdio::null;
    options.child.env = {{"TABULON_SKIP_UPDATE", "1"}};
    auto ran = co_await corvane::platform::run_child(std::move(command), std::move(options));
    if (!ran) co_return Err{"run tabulon: " + ran.error()};
    std::error_code ec;
    if (!ran->exit.success() || !fs::is_regular_file(html_path, ec))
        co_return Err{"tabulon could not render to HTML: " + trimmed_text(ran->stderr_text)};
    co_return Result<void, std::string>{};
}

asio::awaitable<Result<void, std::string>> export_to_pdf(const std::string& source, const std::string& out) {
    if (auto adopted = corvane::adopt_handed_tool_addresses(); !adopted) co_return Err{adopted.error()};
    const std::string program = office_bin();
    const fs::path html_path = html_path_for(out);
    if (auto rendered = co_await render_html(program, source, html_path); !rendered) co_return Err{rendered.error()};
    auto browser = co_await corvane::tools::pdf_render::ensure_browser();
    if (!browser) co_return Err{browser.error()};
    if (auto printed = co_await corvane::tools::pdf_render::print_html_to_pdf(*browser, html_path, out); !printed)
        co_return Err{printed.error()};
    std::error_code ignored;
    fs::remove(html_path, ignored);
    co_return Result<void, std::string>{};
}

asio::awaitable<void> run_export(ExportArgs args, std::optional<Result<void, std::string>>& outcome) {
    outcome.emplace(co_await export_to_pdf(args.source, args.out));
}

int run_main(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[1] == "--info") {
        std::cout << kManifest << '\n' << std::flush;
        return 0;
    }
    if (args.size() >= 2 && args[1] == "export") {
        auto parsed = parse_export_args(std::vector<std::string>(args.begin() + 1, args.end()));
        if (!parsed) {
            std::cerr << "error: expected 'export <source> --out <target>'\n";
            return kUsage;
        }
        asio::io_context io;
        std::optional<Result<void, std::string>> outcome;
        asio::co_spawn(io, run_export(std::move(*parsed), outcome), asio::detached);
        io.run();
        if (outcome && *outcome) return 0;
        std::cerr << (outcome ? outcome->error() : std::string("export stopped")) << '\n';
        return kExportFailed;
    }
    std::cerr << "usage: quirepress export <source> --out <target.pdf>\n";
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The browser preparation logs its progress; nothing of it is shown.
    corvane::log::set_stderr_level(corvane::log::Level::Error);
    std::vector<std::string> args(argv, argv + argc);
    const int status = run_main(args);
    std::cout.flush();
    std::cerr.flush();
    std::exit(status);
}
