// A request body of one object of many short keys (125,000 three-letter keys
// are a megabyte) costs the server work in proportion to its size, and the
// public routes that check a secret or a target do so before they read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "corvane/platform/self.hpp"
#include "support/admin_fixture.hpp"

using namespace brenlow;
using namespace std::chrono_literals;

namespace {

// `{"aaa":1,"aab":1,...}`: n different three-letter keys of a-z and A-Z,
// eight bytes a member.
std::string wide_object(std::size_t n) {
    static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ',';
        text += '"';
        text += letters[i / (52 * 52) % 52];
        text += letters[i / 52 % 52];
        text += letters[i % 52];
        text += "\":1";
    }
    return text + "}";
}

struct WideBodies : testkit::AdminFixture {
    // The processor time the server (this process) spends on a POST of `body`.
    std::chrono::microseconds cost(const std::string& target, const std::string& body, int status) {
        const auto before = corvane::platform::process_cpu_time();
        const auto r = post(target, body, "");
        const auto spent = corvane::platform::process_cpu_time() - before;
        EXPECT_EQ(r.status, status) << r.body.substr(0, 200);
        return spent;
    }
};

}  // namespace

// Ten times the keys cost about ten times the work. An object whose insert
// looked through every earlier key made it a hundred times (1 MB took 11 s
// of processor time in a release build); the bound of thirty leaves room
// for what every request costs whatever its body. The work is counted by the
// process's own processor time, never by the clock on the wall.
TEST_F(WideBodies, ManyKeysCostWorkInProportionToTheBody) {
    state->web_user_secret = "a-web-user-secret-of-some-length";
    router = app::build_router(state);
    const std::string whole = wide_object(125000);
    ASSERT_EQ(whole.size(), 1000001u);
    const std::string tenth = wide_object(12500);
    // The least of three: the small body's figure is the smaller one, and
    // the one a stray interruption would spoil most.
    std::chrono::microseconds small = std::chrono::hours(1);
    for (int i = 0; i < 3; ++i) small = std::min(small, cost("/v1/user-ticket", tenth, 200));
    const auto large = cost("/v1/user-ticket", whole, 200);
    EXPECT_LT(large, 30 * std::max(small, std::chrono::microseconds(1000)))
        << "12,500 keys: " << small.count() << " us, 125,000 keys: " << large.count() << " us";
}

// Without the secret, a ticket is never issued: the body is not read, so a
// body that does not read is answered as any other.
TEST_F(WideBodies, UserTicketWithoutASecretIsRefusedBeforeTheBody) {
    for (const std::string& body : std::vector<std::string>{"{}", "{", "not json", wide_object(125000)}) {
        const auto r = post("/v1/user-ticket", body, "");
        EXPECT_EQ(r.status, 404) << body.substr(0, 20);
        EXPECT_EQ(r.body, R"({"error":"web user auth is not configured"})");
    }
}
