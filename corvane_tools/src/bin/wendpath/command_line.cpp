/*
 * Turns the command line into a route, an optional request document and the request options, and
 * hands them to print_report. The document is read and checked before the route file is looked up,
 * so a JSON mistake is reported ahead of a missing route. Each failure up to that point writes its
 * own message and ends the run with status 1, while the usage text ends it with 2.
 */
#include <filesystem>

#include "common/console.hpp"
#include "common/json_text.hpp"
#include "common/runtime.hpp"
#include "common/stdin_text.hpp"
#include "corvane/config/text_file.hpp"
#include "wendpath/harness.hpp"

namespace corvane::devcli::wendpath {
namespace {

// Each option listed here takes a value. read_document skips the argument after any of them, so a
// flag without a value would make it pass over the document.
constexpr std::string_view kOptions[] = {"--method", "--body", "--user", "--args-file"};

// The first occurrence decides. An option that stands last, with no value after it, counts as not
// given.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view option) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != option) continue;
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_option(std::string_view arg) {
    for (auto option : kOptions)
        if (arg == option) return true;
    return false;
}

// The string alternative always means an error message: a JSON text such as "abc" comes back as a
// Json value.
std::variant<Json, std::string> parse_request_json(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return std::move(parsed.error());
    return std::move(*parsed);
}

// The request document, or the exit status (its message written).
std::variant<std::optional<Json>, int> read_document(const std::vector<std::string>& args,
                                                     const std::optional<std::string>& args_file) {
    std::optional<Json> document;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (is_option(args[i])) {
            // Steps over the option's value, and the loop then steps to the next argument. For
            // route.yaml --method POST {"a":1}, i goes from 1 to 3, so POST is not parsed as JSON.
            ++i;
            continue;
        }
        auto parsed = parse_request_json(args[i]);
        if (auto* message = std::get_if<std::string>(&parsed)) {
            err("ERROR: invalid request JSON: " + *message + "\n");
            return 1;
        }
        document = std::move(std::get<Json>(parsed));
        break;
    }
    if (args_file && document) {
        err("ERROR: use either --args-file or a positional JSON argument, not both\n");
        return 1;
    }
    if (args_file) {
        std::string text;
        if (*args_file == "-") {
            auto read = read_stdin_text();
            if (!read) {
                err("ERROR: reading request JSON from stdin: " + read.error() + "\n");
                return 1;
            }
            text = std::move(*read);
        } else {
            auto read = config::read_text_file(*args_file);
            if (!read) {
                err("ERROR: reading args file '" + *args_file + "': " + read.error().message + "\n");
                return 1;
            }
            text = std::move(*read);
        }
        // Leading byte order marks are removed for file and standard input alike, before the text
        // is parsed.
        auto parsed = parse_request_json(strip_leading_boms(std::move(text)));
        if (auto* message = std::get_if<std::string>(&parsed)) {
            err("ERROR: invalid request JSON in '" + *args_file + "': " + *message + "\n");
            return 1;
        }
        document = std::move(std::get<Json>(parsed));
    }
    if (document && !document->is_object() && !document->is_null()) {
        err("ERROR: request JSON must be an object or null\n");
        return 1;
    }
    // From here on an explicit null is the same as no document.
    if (document && document->is_null()) document.reset();
    return document;
}

}  // namespace

int main(const std::vector<std::string>& args) {
    bool help = args.empty();
    for (const auto& arg : args)
        if (arg == "-h" || arg == "--help") help = true;
    if (help) {
        err(kUsage);
        return 2;
    }
    const std::string& route_path = args[0];
    RequestOptions options{value_of(args, "--method"), value_of(args, "--body"), value_of(args, "--user")};
    const auto args_file = value_of(args, "--args-file");

    auto document = read_document(args, args_file);
    if (const int* status = std::get_if<int>(&document)) return *status;

    // The error_code form reports a failed lookup here instead of throwing.
    std::error_code ec;
    const auto status = std::filesystem::status(route_path, ec);
    if (ec || !std::filesystem::exists(status)) {
        err("ERROR: route config not found: " + route_path + "\n");
        return 1;
    }
    auto loaded = route::load_route_file(route_path);
    if (std::holds_alternative<route::Unrecognized>(loaded)) {
        err("ERROR: unrecognized route kind in " + route_path + "\n");
        return 1;
    }
    if (const auto* failed = std::get_if<route::LoadFailed>(&loaded)) {
        err("ERROR: " + failed->error + "\n");
        return 1;
    }
    // The two failure kinds have returned above, so what is not an HttpRoute is taken as a
    // StaticRoute. Another alternative added to the loader's result needs its own check before
    // this line, or std::get throws.
    auto* http = std::get_if<route::HttpRoute>(&loaded);
    const route::LoadedRoute route = http ? route::LoadedRoute{std::move(*http)}
                                          : route::LoadedRoute{std::move(std::get<route::StaticRoute>(loaded))};

    return run_on_runtime([&]() -> boost::asio::awaitable<int> {
        // document and options are moved out of main's locals, which are not used afterwards.
        co_return co_await print_report(route, std::move(std::get<std::optional<Json>>(document)), std::move(options));
    });
}

}  // namespace corvane::devcli::wendpath
