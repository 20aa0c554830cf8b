/*
 * Runs one loaded route from the command line and prints what came of it. print_report draws the
 * route's box, then either lists the files of a static route or builds a request, prints it and
 * calls the handler. Its result serves as a status: 1 when the handler call fails, otherwise 0.
 * The helpers that print a listing or a response gather the whole text first and hand it to out in
 * one piece.
 */
#include <algorithm>
#include <system_error>

#include "common/console.hpp"
#include "common/report_text.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/route/handler.hpp"
#include "corvane/util/utf8.hpp"
#include "wendpath/harness.hpp"

namespace corvane::devcli::wendpath {
namespace {

namespace fs = std::filesystem;

std::string_view auth_word(config::RouteAuth auth) {
    switch (auth) {
        case config::RouteAuth::Public: return "public";
        case config::RouteAuth::Bearer: return "bearer";
        case config::RouteAuth::TokenEnv: return "tokenenv";
        case config::RouteAuth::User: return "user";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "public";
}

void print_box(const route::LoadedRoute& route) {
    out("╔══════════════════════════════════════════════╗\n");
    out("║  ROUTE: " + pad_right(route.name(), 39) + "║\n");
    out("║  PATH:  " + pad_right(route.path(), 39) + "║\n");
    out("║  AUTH:  " + pad_right(auth_word(route.auth()), 39) + "║\n");
    out("╚══════════════════════════════════════════════╝\n");
}

void print_static(const route::StaticRoute& files) {
    std::string text = "─── STATIC FILES (dir: " + files.dir.string() + ") ───────────────────\n";
    auto listed = list_static_files(files.dir);
    if (listed.empty()) text += "  (no files resolve under the configured dir)\n";
    for (const auto& entry : listed) text += "  " + entry + "\n";
    out(text);
}

void print_response(const route::HandlerResponse& response) {
    std::string text = "  status: " + std::to_string(response.status) + "\n";
    if (response.headers.empty()) text += "  headers: (none)\n";
    for (const auto& [name, value] : response.headers) text += "  " + name + ": " + value + "\n";
    // The content-type line follows from which alternative the body holds, and comes in addition
    // to any headers printed above.
    if (const auto* json = std::get_if<Json>(&response.body)) {
        text += "  content-type: application/json\n  body: " + pretty_json(*json) + "\n";
    } else if (const auto* body = std::get_if<std::string>(&response.body)) {
        text += "  content-type: text/plain\n  body: " + *body + "\n";
    } else {
        text += "  body: (empty)\n";
    }
    out(text);
}

}  // namespace

std::vector<std::string> list_static_files(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    // The root is made canonical so that it compares equal to the canonical folders found below. A
    // folder that can't be resolved gives an empty list, not an error.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return files;
    // Each folder to list with the canonical folders above it: a link back
    // to one of them ends the descent.
    struct Pending {
        fs::path path;
        std::vector<fs::path> ancestors;
    };
    // The root counts as its own ancestor, so a link straight back to it is caught as well.
    std::vector<Pending> stack{{root, {root}}};
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        fs::directory_iterator it(current.path, ec);
        // A folder that can't be opened is passed over and the rest of the stack is still listed.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& entry = it->path();
            const std::string name = entry.filename().string();
            // A skipped folder takes everything below it out of the list.
            if (!util::is_valid_utf8(name) || name.starts_with('.')) continue;
            std::error_code kind_ec;
            // This follows links: a link to a file is listed like a file, and a link to a folder
            // can be entered.
            const auto status = fs::status(entry, kind_ec);
            if (kind_ec) continue;
            if (fs::is_directory(status)) {
                const fs::path real = fs::canonical(entry, kind_ec);
                if (kind_ec) continue;
                // With /srv/a/back linking to /srv, real is /srv, which is among the ancestors, so
                // it is skipped. Two sibling links to one folder are both walked, because just the
                // chain above is compared.
                if (std::find(current.ancestors.begin(), current.ancestors.end(), real) != current.ancestors.end())
                    continue;
                // The path keeps the link's own name while the ancestors hold the resolved one, so
                // listed names stay below the root.
                Pending next{entry, current.ancestors};
                next.ancestors.push_back(real);
                stack.push_back(std::move(next));
            } else if (fs::is_regular_file(status)) {
                files.push_back("/" + entry.lexically_relative(root).generic_string());
            }
        }
    }
    // Directory iteration has no fixed order; sorting makes the output repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

boost::asio::awaitable<int> print_report(const route::LoadedRoute& route, std::optional<Json> document,
                                         RequestOptions options) {
    print_box(route);
    if (const auto* files = route.static_files()) {
        print_static(*files);
        co_return 0;
    }
    // Relies on a route without static files having an HTTP part, as the pointer is not tested.
    const route::HttpRoute& http = *route.http();
    Json request = build_request(route, document, options);
    out("─── REQUEST ───────────────────────────────────\n" + pretty_json(request) + "\n");
    script_engine::ScriptCallContext context;
    // Taken from the finished request, so a user_id from the document counts as much as one from
    // the options. A value that isn't a string is left out.
    if (auto it = request.find("user_id"); it != request.end() && it->is_string()) context.user_id = it->get<std::string>();
    out("─── RESULT ────────────────────────────────────\n");
    // The lambda works on this coroutine's locals by reference, which holds because the frame
    // stays suspended until the call is done. The request is moved away here, so it has to be
    // printed before.
    auto answered = co_await platform::run_blocking(
        [&] { return route::call_handler(http, std::move(request), std::move(context)); });
    if (!answered) {
        err("SCRIPT ERROR: " + answered.error() + "\n");
        co_return 1;
    }
    print_response(*answered);
    co_return 0;
}

}  // namespace corvane::devcli::wendpath
