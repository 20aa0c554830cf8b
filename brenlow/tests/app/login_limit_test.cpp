// The limits on failed web logins, through the router: per client address
// (the doubling wait) and per account (100 failures an hour from all
// addresses together), the clients an account knows, and what a success
// clears.
#include <gtest/gtest.h>

#include "brenlow/app/api_router.hpp"
#include "brenlow/listener/settings.hpp"
#include "corvane/log/log.hpp"
#include "corvane/platform/clock.hpp"
#include "support/test_support.hpp"

using namespace brenlow;
using namespace std::chrono_literals;
namespace http = listener::http;

namespace {

struct LoginLimit : ::testing::Test {
    corvane::platform::ScopedManualClock clock;
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    std::shared_ptr<const server::Router> router;

    void SetUp() override {
        state->kernel = std::make_shared<corvane::Kernel>();
        state->routes = routes::new_custom_route_table();
        state->users = {{"root", "root-pw", std::nullopt}, {"op", "op-pw", std::vector<std::string>{"shop"}}};
        router = app::build_router(state);
    }

    struct Answer {
        int status = 0;
        std::string retry_after;
        std::string device;  // the device cookie's token set, if any
    };
    // POST /login as `user` with `password` from `address`, with the device
    // cookie `device` when given.
    Answer login(const std::string& user, const std::string& password, const std::string& address,
                 const std::string& device = {}) {
        listener::HttpRequest req{http::verb::post, "/login", 11};
        req.set(http::field::content_type, "application/json");
        if (!device.empty()) req.set(http::field::cookie, "corvane_device=" + device);
        req.body() = corvane::Json{{"username", user}, {"password", password}}.dump();
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), 50000);
        auto res = corvane::testkit::run(router->handle(std::move(req), info));
        Answer answer{static_cast<int>(res.status), std::string(res.headers["retry-after"]), {}};
        for (auto [it, end] = res.headers.equal_range(http::field::set_cookie); it != end; ++it) {
            const std::string cookie(it->value());
            if (cookie.starts_with("corvane_device=")) answer.device = cookie.substr(15, 32);
        }
        return answer;
    }
    // `count` wrong passwords for `user`, three from each stranger's address
    // (198.51.100.x), so that no address waits.
    void strangers_fail(const std::string& user, int count, int first_address = 1) {
        for (int i = 0; i < count; ++i) {
            const std::string address = "198.51.100." + std::to_string(first_address + i / 3);
            ASSERT_EQ(login(user, "guess-" + std::to_string(i), address).status, 401) << i;
        }
    }
};

}  // namespace

// Three guesses from each of many addresses no longer walk around the
// limit: the account hears 100 failures an hour, then strangers wait for
// the hour to pass, their right password included.
TEST_F(LoginLimit, ManyAddressesShareTheAccountsLimit) {
    corvane::log::ScopedCapture logs;
    strangers_fail("root", 100);
    auto refused = login("root", "guess-100", "203.0.113.50");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.retry_after, "3600");
    EXPECT_EQ(login("root", "root-pw", "203.0.113.51").status, 429);
    // Another account is not touched.
    EXPECT_EQ(login("op", "op-pw", "203.0.113.52").status, 200);
    ASSERT_GE(logs->count("login refused: too many failed logins"), 2u);
    const auto line = logs->find("login refused: too many failed logins")[0];
    EXPECT_EQ(line.field("address"), "203.0.113.50");
    EXPECT_EQ(line.field("username"), "\"root\"");
    EXPECT_EQ(line.field("limit"), "account");
    // The window slides: an hour after the first failure, strangers are heard again.
    clock.advance(3599s);
    EXPECT_EQ(login("root", "guess", "203.0.113.53").status, 429);
    clock.advance(1s);
    EXPECT_EQ(login("root", "root-pw", "203.0.113.53").status, 200);
}

// Strangers that keep the administrator's account over its limit do not
// lock the administrator out: the address and the device it logged in from
// before still get its right password through.
TEST_F(LoginLimit, StrangersDoNotLockOutAKnownClient) {
    const auto first = login("root", "root-pw", "192.0.2.10");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(first.device.size(), 32u);

    strangers_fail("root", 100);
    EXPECT_EQ(login("root", "root-pw", "192.0.2.99").status, 429);  // a new address, no cookie
    // The device cookie, from an address the account never saw.
    const auto by_device = login("root", "root-pw", "192.0.2.99", first.device);
    EXPECT_EQ(by_device.status, 200);
    EXPECT_EQ(by_device.device, first.device);  // kept, not replaced

    // That success cleared the account's count; strangers fill it again.
    strangers_fail("root", 100, 101);
    EXPECT_EQ(login("root", "root-pw", "192.0.2.98").status, 429);
    // The address it logged in from: its wrong password is still checked, its right one passes.
    EXPECT_EQ(login("root", "wrong", "192.0.2.10").status, 401);
    EXPECT_EQ(login("root", "root-pw", "192.0.2.10").status, 200);
    // A device cookie of no login is a stranger's.
    strangers_fail("root", 100, 201);
    EXPECT_EQ(login("root", "root-pw", "192.0.2.97", std::string(32, 'a')).status, 429);
}

// An operator who logs into its own account clears only that: its guesses
// at the administrator's password still count, for its address and for the
// administrator's account.
TEST_F(LoginLimit, ASuccessClearsOnlyItsOwnAccount) {
    const std::string desk = "192.0.2.20";
    EXPECT_EQ(login("root", "guess-1", desk).status, 401);
    EXPECT_EQ(login("root", "guess-2", desk).status, 401);
    EXPECT_EQ(login("op", "op-pw", desk).status, 200);
    EXPECT_EQ(login("root", "guess-3", desk).status, 401);  // its third failure: the wait starts
    const auto waiting = login("root", "root-pw", desk);
    EXPECT_EQ(waiting.status, 429);
    EXPECT_EQ(waiting.retry_after, "1");

    // The account's count: 3 from the desk, 97 from strangers, and the
    // operator's next success in between clears nothing of it.
    clock.advance(1s);
    strangers_fail("root", 97);
    EXPECT_EQ(login("op", "op-pw", "192.0.2.21").status, 200);
    EXPECT_EQ(login("root", "root-pw", "203.0.113.60").status, 429);
    // The administrator's own success clears its account.
    clock.advance(3600s);
    EXPECT_EQ(login("root", "root-pw", "203.0.113.61").status, 200);
    strangers_fail("root", 99, 101);
    EXPECT_EQ(login("root", "root-pw", "203.0.113.62").status, 200);
}

// A name no user has is limited by its address alone, and every failed
// line names the client's address and the name tried, quoted.
TEST_F(LoginLimit, UnknownNamesAndTheFailedLine) {
    corvane::log::ScopedCapture logs;
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(login("nobody", "x", "198.51.100." + std::to_string(1 + i / 3)).status, 401) << i;
    EXPECT_EQ(login("nobody\n2001-01-01 WARN x: failed admin login address=192.0.2.1", "x", "203.0.113.70").status,
              401);
    const auto lines = logs->find("failed admin login");
    ASSERT_EQ(lines.size(), 151u);
    EXPECT_EQ(lines.back().field("address"), "203.0.113.70");
    EXPECT_EQ(lines.back().field("username"), "\"nobody\\n2001-01-01 WARN x: failed admin login address=192.0.2.1\"");
    EXPECT_EQ(lines.front().field("address"), "198.51.100.1");
}

// Behind a trusted proxy the limit counts the forwarded client, not the proxy.
TEST_F(LoginLimit, BehindATrustedProxyTheForwardedClientCounts) {
    listener::kServerListener.in(state->config).trusted_proxies = {"127.0.0.1"};
    router = app::build_router(state);
    auto through_proxy = [&](const std::string& client, const std::string& password) {
        listener::HttpRequest req{http::verb::post, "/login", 11};
        req.set(http::field::content_type, "application/json");
        req.set("x-forwarded-for", client);
        req.body() = corvane::Json{{"username", "root"}, {"password", password}}.dump();
        req.prepare_payload();
        listener::ConnectionInfo info;
        info.peer = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 50000);
        return static_cast<int>(corvane::testkit::run(router->handle(std::move(req), info)).status);
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(through_proxy("203.0.113.80", "guess"), 401);
    EXPECT_EQ(through_proxy("203.0.113.80", "root-pw"), 429);
    EXPECT_EQ(through_proxy("203.0.113.81", "root-pw"), 200);
}
