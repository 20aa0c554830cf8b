/*
 * Turns each HTTP request into one run of git's http-backend and its output back into an HTTP
 * answer. The fixture site passes requests to answer(), which checks the credentials, describes
 * the request in CGI variables, feeds the body to the program's standard input and lets from_cgi()
 * split the output. commit_all() prepares the repositories to serve.
 */
#include "support/git_http_server.hpp"

#include <unistd.h>

#include <cstdlib>

#include "corvane/platform/process.hpp"
#include "corvane/util/base64.hpp"

namespace brenlow::testkit {

namespace {

constexpr const char* kBackend = "/usr/lib/git-core/git-http-backend";

using corvane::testkit::SiteReply;
using corvane::testkit::SiteRequest;

// A CGI program's output as an HTTP answer: its header lines up to the
// first empty one ("Status:" gives the status), then the body.
SiteReply from_cgi(const std::string& output) {
    SiteReply reply;
    std::size_t at = 0;
    for (;;) {
        const auto nl = output.find('\n', at);
        if (nl == std::string::npos) {
            // Output without an empty line has no place where a body could start, so it is
            // answered as a bad gateway.
            reply.status = 502;
            reply.body = "no end of the CGI headers";
            return reply;
        }
        std::string line = output.substr(at, nl - at);
        at = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // The number is read up to the first other character, so "404 Not Found" gives 404. This
        // header sets the status and is not passed on.
        if (name == "Status") reply.status = std::stoi(value);
        else reply.headers.emplace_back(std::move(name), std::move(value));
    }
    reply.body = output.substr(at);
    return reply;
}

}  // namespace

// The identity is set in the repository itself, so the commit does not depend on the machine's git
// settings. With nothing new to commit, git commit fails and the result is false.
bool commit_all(const std::filesystem::path& repo, const std::string& message) {
    const std::string cmd = "cd '" + repo.string() +
                            "' && (git init -q -b main 2>/dev/null; git config user.email t@example.invalid && "
                            "git config user.name t && git add -A && git commit -qm '" + message +
                            "') >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Members are set up in the order of their declaration: authorization_ reads user before user_
// takes it over by move. site_ is declared last, so it is destroyed before the strings answer()
// uses.
GitHttpServer::GitHttpServer(std::filesystem::path root, std::string user, std::string password)
    : root_(std::move(root)),
      authorization_("Basic " + corvane::util::base64_encode(user + ":" + password)),
      user_(std::move(user)) {
    site_.set_fallback([this](const SiteRequest& request) { return answer(request); });
}

std::string GitHttpServer::url(const std::string& repo, const std::string& user_info) const {
    std::string out = "http://";
    if (!user_info.empty()) out += user_info + "@";
    return out + "127.0.0.1:" + std::to_string(site_.port()) + "/" + repo;
}

bool GitHttpServer::available() { return ::access(kBackend, X_OK) == 0; }

SiteReply GitHttpServer::answer(const SiteRequest& request) const {
    // The whole header value is compared. A git client usually asks without credentials first, and
    // the challenge makes it ask again with them.
    if (request.header("authorization") != authorization_)
        return SiteReply{401, {{"WWW-Authenticate", "Basic realm=\"git\""}}, "authentication required"};
    const std::string target = request.target;
    const auto query = target.find('?');
    corvane::platform::ProcessOptions options;
    // For "/a.git/info/refs?service=git-upload-pack" the path is "/a.git/info/refs" and the query
    // is the part after "?". GIT_HTTP_EXPORT_ALL serves repositories that lack the export marker
    // file, and a set REMOTE_USER lets http-backend accept pushes by default.
    options.env = {
        {"GIT_PROJECT_ROOT", root_.string()},
        {"GIT_HTTP_EXPORT_ALL", "1"},
        {"REQUEST_METHOD", request.method},
        {"PATH_INFO", target.substr(0, query)},
        {"QUERY_STRING", query == std::string::npos ? std::string() : target.substr(query + 1)},
        {"CONTENT_TYPE", request.header("content-type")},
        {"CONTENT_LENGTH", std::to_string(request.body.size())},
        {"HTTP_CONTENT_ENCODING", request.header("content-encoding")},
        {"GIT_PROTOCOL", request.header("git-protocol")},
        {"REMOTE_USER", user_},
        {"REMOTE_ADDR", "127.0.0.1"},
    };
    options.stdin_data = request.body;
    auto ran = corvane::platform::run_process(kBackend, {}, options);
    if (!ran.ok()) return SiteReply{500, {}, ran.error()};
    // A failed run that still printed something goes through from_cgi(), so the program's own
    // error status reaches the client.
    if (ran->exit_code != 0 && ran->stdout_text.empty()) return SiteReply{500, {}, ran->stderr_text};
    return from_cgi(ran->stdout_text);
}

}  // namespace brenlow::testkit
