#pragma once
// The route harness: one route file loaded by the server's route loader,
// one request built from the command line, the script handler called once
// (or, for a static-files route, the files it would serve listed) and a
// framed report of the answer.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/route/loaded_route.hpp"
#include "corvane/util/json.hpp"

namespace corvane::devcli::wendpath {

inline constexpr std::string_view kUsage =
    "Usage: wendpath <route.yaml> [request_json] [--args-file <path>] [--method <M>] [--body <body>] [--user <id>]\n";

// The request options of the command line.
struct RequestOptions {
    std::optional<std::string> method;
    std::optional<std::string> body;
    std::optional<std::string> user;
};

// The route's path pattern with the ":" and "*" of its parameters dropped.
std::string sample_path(std::string_view pattern);

// name=value pairs between "&", decoded; the last of a repeated name wins.
Json parse_query(std::string_view query);

// The path parameters when the route answers the method and path.
std::optional<route::ParamMap> match_request(const route::LoadedRoute& route, std::string_view method,
                                             std::string_view path);

// The request object the handler of a script route receives.
Json build_request(const route::LoadedRoute& route, const std::optional<Json>& document, const RequestOptions& options);

// The files a static route would serve: "/"-prefixed paths relative to the
// folder, sorted; empty when the folder cannot be read.
std::vector<std::string> list_static_files(const std::filesystem::path& folder);

// The report of one run; the exit status.
boost::asio::awaitable<int> print_report(const route::LoadedRoute& route, std::optional<Json> document,
                                         RequestOptions options);

// The whole run; the exit status.
int main(const std::vector<std::string>& args);

}  // namespace corvane::devcli::wendpath
