// The answer of the port-80 redirect listener to each kind of request.
#include <gtest/gtest.h>

#include "brenlow/listener/http_listener.hpp"

using namespace brenlow;
namespace http = boost::beast::http;

TEST(RedirectToHttps, TakesHostPathAndQueryFromTheRequest) {
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"host with port and query",
         "/a/b?x=1&y=2",
         {{"Host", "example.com:8080"}},
         "https://example.com:8080/a/b?x=1&y=2"},
        {"forwarded host first",
         "/p",
         {{"Forwarded", "for=192.0.2.1;Host=\"front.example\";proto=http, host=second"},
          {"X-Forwarded-Host", "xf.example"},
          {"Host", "inner"}},
         "https://front.example/p"},
        {"forwarded without host", "/p", {{"Forwarded", "for=192.0.2.1"}, {"Host", "inner"}}, "https://inner/p"},
        {"x-forwarded-host before host",
         "/",
         {{"X-Forwarded-Host", "xf.example"}, {"Host", "inner"}},
         "https://xf.example/"},
        {"absolute-form target", "http://abs.example:81/q?z", {}, "https://abs.example:81/q?z"},
        {"absolute-form without path", "http://abs.example", {}, "https://abs.example/"},
        {"authority-form target", "auth.example:443", {}, "https://auth.example:443"},
    };
    for (const auto& c : cases) {
        listener::HttpRequest request{http::verb::get, c.target, 11};
        for (const auto& [name, value] : c.headers) request.insert(name, value);
        auto response = listener::redirect_to_https(request);
        EXPECT_EQ(response.status, http::status::moved_permanently) << c.name;
        EXPECT_EQ(response.headers[http::field::location], c.location) << c.name;
        EXPECT_EQ(response.body, "") << c.name;
    }
}

TEST(RedirectToHttps, WithoutAnyHostIs400) {
    listener::HttpRequest request{http::verb::post, "/path?q", 11};
    auto response = listener::redirect_to_https(request);
    EXPECT_EQ(response.status, http::status::bad_request);
    EXPECT_EQ(response.body, "No host found in request");
    EXPECT_EQ(response.headers.count(http::field::location), 0u);
}
