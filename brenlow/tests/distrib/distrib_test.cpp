/*
 * Calls the download handler directly, with no server or socket, and checks complete responses.
 * The files lie in a temporary folder that the handler finds through CORVANE_DISTRIB_DIR, so the
 * variable has to be set before the first download. One table drives the successful cases, and a
 * missing file and a missing folder follow.
 */
#include <gtest/gtest.h>

#include "brenlow/distrib/distrib.hpp"
#include "corvane/platform/env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

using namespace brenlow;

namespace {

// Turns the headers into pairs in the order of the response. Comparing that list as a whole also
// catches an extra header, a changed order or a different spelling of a name.
std::vector<std::pair<std::string, std::string>> header_list(const listener::HttpResponse& res) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : res.headers) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
}

// The handler's result has to be driven to its end before there is a response. Doing that here
// lets the test read as plain calls.
listener::HttpResponse download(const std::string& name) {
    return corvane::testkit::run(distrib::serve_download(name));
}

}  // namespace

TEST(Downloads, ServesTheFixedFilesWithTheirTypes) {
    corvane::testkit::TempDir dir;
    dir.write("corvane-distrib-linux.zip", "PK\x03\x04zip");
    dir.write("corvane-distrib-linux.zip.sha256", "abc  corvane-distrib-linux.zip\n");
    dir.write("corvane-android.apk", "apk");
    // An empty file is still a file: it is answered with 200 and a content-length of 0, not as
    // missing.
    dir.write("corvane-distrib-windows.zip", "");
    corvane::platform::ScopedEnv env;
    env.set("CORVANE_DISTRIB_DIR", dir.path().string());
    struct Case {
        const char* name;
        const char* type;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"corvane-distrib-linux.zip", "application/zip", "PK\x03\x04zip"},
        {"corvane-distrib-linux.zip.sha256", "text/plain; charset=utf-8", "abc  corvane-distrib-linux.zip\n"},
        {"corvane-android.apk", "application/vnd.android.package-archive", "apk"},
        {"corvane-distrib-windows.zip", "application/zip", ""},
    };
    for (const auto& c : cases) {
        auto res = download(c.name);
        EXPECT_EQ(res.status, listener::http::status::ok) << c.name;
        EXPECT_EQ(res.body, c.body) << c.name;
        EXPECT_EQ(header_list(res),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"content-type", c.type},
                      {"content-length", std::to_string(c.body.size())},
                      {"content-disposition", std::string("attachment; filename=\"") + c.name + "\""}}))
            << c.name;
    }
    // This file was not written above. The 404 carries only a content type, without the length and
    // disposition headers of a real download.
    auto missing = download("corvane-android.apk.sha256");
    EXPECT_EQ(missing.status, listener::http::status::not_found);
    EXPECT_EQ(missing.body, "distribution file not found: corvane-android.apk.sha256");
    EXPECT_EQ(header_list(missing), (std::vector<std::pair<std::string, std::string>>{
                                        {"content-type", "text/plain; charset=utf-8"}}));
    // The apk exists in the first folder, so a 404 now shows that the variable is read again for
    // each download and not remembered.
    env.set("CORVANE_DISTRIB_DIR", (dir.path() / "no-such-dir").string());
    EXPECT_EQ(download("corvane-android.apk").status, listener::http::status::not_found);
}
