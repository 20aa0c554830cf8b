/*
 * Carries out three built-in tools: reading a file, fetching a URL and marking a job as done. The
 * first two check their main argument, get the text under the rules for files or addresses, and
 * return one window of it through char_window. Failures come back as a failed ToolResult with a
 * message.
 */
#include "corvane_tools/builtin/builtin_tools.hpp"

#include "corvane/kernel/tool_reach.hpp"
#include "corvane/platform/path_guard.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/util/utf8.hpp"
#include "corvane_tools/builtin/char_window.hpp"
#include "corvane_tools/http/client_builder.hpp"
#include "corvane_tools/http/send.hpp"

namespace corvane::tools::builtin_tools {
namespace {

constexpr std::uint64_t kDefaultMaxChars = 8000;

// A missing key, a value that is not a string and arguments that are not an object all give an
// empty string, so callers need a single test for empty.
std::string text_argument(const Json& args, std::string_view key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

struct Paging {
    std::uint64_t start_char;
    std::uint64_t max_chars;
};

// Unusable counts fall back to start 0 and 8000 characters. An explicit max_chars of 0 is kept and
// means no limit.
Paging paging(const Json& args) {
    return {count_argument(args, "start_char").value_or(0),
            count_argument(args, "max_chars").value_or(kDefaultMaxChars)};
}

}  // namespace

boost::asio::awaitable<ToolResult> fs_read(Json args) {
    const std::string path = text_argument(args, "path");
    if (path.empty()) co_return ToolResult::failure("Error: path is required");
    const Paging page = paging(args);
    // The path is the caller's: only what the server's rules let tools read.
    auto read = [path, reach = tool_reach()]() -> Result<std::string, std::string> {
        auto file = platform::read_permitted_file(path, reach->files);
        // A refusal by the rules gets wording of its own, to tell it from an ordinary read error.
        if (!file && file.error().refused)
            return Err{"'" + path + "' is not readable by tools: " + file.error().message};
        if (!file) return Err{std::move(file.error().message)};
        // Invalid text is refused here, since char_window finds characters by their UTF-8 bytes.
        if (!util::is_valid_utf8(*file)) return Err{std::string("stream did not contain valid UTF-8")};
        return std::move(*file);
    };
    // The file is read away from the I/O thread; the job holds its own path and the reach taken
    // before the switch.
    Result<std::string, std::string> text = co_await platform::run_blocking(std::move(read));
    if (!text) co_return ToolResult::failure("Error reading file: " + text.error());
    co_return ToolResult::ok(char_window(*text, page.start_char, page.max_chars, PageNote::total_only));
}

boost::asio::awaitable<ToolResult> http_fetch(Json args) {
    const std::string url = text_argument(args, "url");
    if (url.empty()) co_return ToolResult::failure("Error: url is required");
    const Paging page = paging(args);
    auto options = http::client_builder();
    options.timeout = std::chrono::seconds(15);
    options.follow_redirects = true;
    const corvane::http::Client client(std::move(options));
    corvane::http::Request request;
    request.url = url;
    // The address is the caller's: it goes through the address guard.
    auto response = co_await http::send(client, std::move(request), http::Aim::chosen);
    if (!response) co_return ToolResult::failure("Error fetching URL: " + response.error().message);
    auto body = co_await http::read_body(*response);
    if (!body) co_return ToolResult::failure("Error reading response: " + body.error());
    // Unlike fs_read, a body that is not valid UTF-8 is converted with losses and not refused.
    const std::string text = util::to_utf8_lossy(body->bytes);
    std::string content = char_window(text, page.start_char, page.max_chars, PageNote::offset_read);
    // The total in the window's note counts only the part of the body that was read, so a cut body
    // needs this extra note.
    if (body->cut) content += "\n(" + http::cut_note() + ")";
    co_return ToolResult::ok(std::move(content));
}

// A reason that is missing or not a string leaves the default text.
ToolResult job_done(const Json& args) {
    std::string reason = "task completed";
    if (args.is_object()) {
        auto it = args.find("reason");
        if (it != args.end() && it->is_string()) reason = it->get<std::string>();
    }
    return ToolResult::ok("Job marked as done: " + reason);
}

}  // namespace corvane::tools::builtin_tools
