#pragma once
// Git repositories served over HTTP on 127.0.0.1 the way a git host serves
// them: git's own http-backend (the smart protocol) run as a CGI program for
// each request, behind Basic authentication, on the tests' scripted HTTP
// server. A request without the right credentials gets 401 with a
// Basic challenge. Every request is kept.
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixture_site.hpp"

namespace brenlow::testkit {

// Commits everything in `repo` on the branch main, making it a repository
// first when it is none; false when git fails.
bool commit_all(const std::filesystem::path& repo, const std::string& message);

class GitHttpServer {
public:
    // Serves the repositories below `root` to `user` with `password`.
    GitHttpServer(std::filesystem::path root, std::string user, std::string password);

    // "http://127.0.0.1:<port>/<repo>", with `user_info` and "@" after the
    // scheme when it is not empty.
    std::string url(const std::string& repo, const std::string& user_info = {}) const;
    std::vector<corvane::testkit::SiteRequest> requests() const { return site_.requests(); }

    // Whether git's http-backend is installed.
    static bool available();

private:
    corvane::testkit::SiteReply answer(const corvane::testkit::SiteRequest& request) const;

    std::filesystem::path root_;
    std::string authorization_;  // the header value that passes
    std::string user_;
    corvane::testkit::FixtureSite site_;
};

}  // namespace brenlow::testkit
