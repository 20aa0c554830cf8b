// The browser's gate as a proxy, spoken to byte for byte: plain requests
// sent on, tunnels opened, refusals answered 403 with their reason, and
// what was reached before guarding cut when guarding starts.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "corvane_tools/browser/gate.hpp"
#include "corvane_tools/browser/runtime.hpp"
#include "support/fixture_site.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace corvane::tools;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Failure = corvane::http::FetchFailure;

// A gate started (and later guarded, and finally dropped) on the browser thread.
class GateHandle {
public:
    explicit GateHandle(browser::Gate::Mode mode) {
        auto started = on_browser_thread<std::shared_ptr<browser::Gate>>([mode] { return browser::Gate::start(mode); });
        EXPECT_TRUE(started) << started.error();
        if (started) gate_ = std::move(*started);
    }
    ~GateHandle() {
        (void)on_browser_thread<bool>([gate = std::move(gate_)]() mutable -> Result<bool, std::string> {
            gate.reset();
            return true;
        });
    }
    std::uint16_t port() const { return gate_->port(); }
    void guard(corvane::http::AddressPolicy policy) {
        (void)on_browser_thread<bool>([this, &policy]() -> Result<bool, std::string> {
            gate_->guard(policy);
            return true;
        });
    }
    std::vector<browser::Gate::Refusal> refusals() const {
        auto copied = on_browser_thread<std::vector<browser::Gate::Refusal>>(
            [this]() -> Result<std::vector<browser::Gate::Refusal>, std::string> { return gate_->refusals(); });
        return copied ? *copied : std::vector<browser::Gate::Refusal>{};
    }

private:
    template <class T, class F>
    static Result<T, std::string> on_browser_thread(F work) {
        return corvane::testkit::run(browser::on_runtime<T>(
            [](F work) -> asio::awaitable<Result<T, std::string>> { co_return work(); }(std::move(work))));
    }
    std::shared_ptr<browser::Gate> gate_;
};

// A blocking client of the gate.
struct Client {
    explicit Client(std::uint16_t port) : socket(io) {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& bytes) {
        boost::system::error_code ec;  // a connection the gate cut fails here or at the next read
        asio::write(socket, asio::buffer(bytes), ec);
    }
    // Everything until the gate closes the connection.
    std::string rest() {
        std::string out;
        boost::system::error_code ec;
        asio::read(socket, asio::dynamic_buffer(out), ec);
        return out;
    }
    // Up to the end of a response head.
    std::string head() {
        std::string out;
        boost::system::error_code ec;
        asio::read_until(socket, asio::dynamic_buffer(out), "\r\n\r\n", ec);
        return out;
    }
    asio::io_context io;
    tcp::socket socket;
};

std::string get_through(std::uint16_t gate, const std::string& url, const std::string& extra = "") {
    Client client(gate);
    client.send("GET " + url + " HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\n" + extra + "\r\n");
    return client.rest();
}

corvane::http::AddressPolicy admitting(std::vector<std::string> hosts) {
    corvane::http::AddressPolicy policy;
    policy.admit_hosts = std::move(hosts);
    policy.admit_setting = "tools.allow_hosts";
    return policy;
}

}  // namespace

TEST(BrowserGateProxy, PlainRequestsGoOnOneByOne) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {{"Content-Type", "text/plain"}, {"Keep-Alive", "timeout=5"}}, "hello"});
    GateHandle gate(browser::Gate::Mode::open);
    const std::string answer = get_through(gate.port(), site.url("/page?q=1"), "Connection: X-Private\r\nX-Private: 1\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.target, "/page?q=1");
    EXPECT_EQ(sent.header("host"), "x");
    EXPECT_EQ(sent.header("connection"), "close");
    EXPECT_EQ(sent.header("proxy-connection"), "");
    EXPECT_EQ(sent.header("x-private"), "");  // named by Connection: this hop's only
}

TEST(BrowserGateProxy, RefusalsAre403WithTheReason) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {}, "inside"});
    GateHandle gate(browser::Gate::Mode::open);
    gate.guard(admitting({"example.org"}));
    const std::string reason = "ip 127.0.0.1 is not allowed (loopback address; admit it with tools.allow_hosts)";
    const std::string refused = get_through(gate.port(), site.url("/page"));
    EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\n" + reason)) << refused;

    Client tunnel(gate.port());
    tunnel.send("CONNECT 127.0.0.1:" + std::to_string(site.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = tunnel.rest();
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with(reason)) << answer;

    EXPECT_TRUE(get_through(gate.port(), "https://127.0.0.1/").ends_with("only http requests are sent on; others go "
                                                                         "through CONNECT"));
    EXPECT_TRUE(site.requests().empty());
    const auto refusals = gate.refusals();
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_EQ(refusals[0].target, site.url("/page"));
    EXPECT_EQ(refusals[0].reason, reason);
    EXPECT_EQ(refusals[1].target, "127.0.0.1:" + std::to_string(site.port()));

    GateHandle closed(browser::Gate::Mode::closed);
    EXPECT_TRUE(get_through(closed.port(), site.url("/page")).ends_with("this browser reaches nothing"));
    EXPECT_TRUE(site.requests().empty());
}

TEST(BrowserGateProxy, TunnelsCarryBytesUntilGuardingCutsThem) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {}, "tunnelled"});
    GateHandle gate(browser::Gate::Mode::open);
    Client tunnel(gate.port());
    tunnel.send("CONNECT 127.0.0.1:" + std::to_string(site.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(tunnel.head(), "HTTP/1.1 200 Connection Established\r\n\r\n");
    tunnel.send("GET /page HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    std::string first = tunnel.head();
    EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
    ASSERT_TRUE(site.wait_for_requests(1));

    // The tunnel was opened before guarding: it does not outlive it, even to
    // a host that is admitted.
    gate.guard(admitting({"127.0.0.1"}));
    tunnel.send("GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    (void)tunnel.rest();
    EXPECT_EQ(site.requests().size(), 1u);
    // An admitted host is reached through a new one.
    Client again(gate.port());
    again.send("CONNECT 127.0.0.1:" + std::to_string(site.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(again.head(), "HTTP/1.1 200 Connection Established\r\n\r\n");
    again.send("GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(again.rest().ends_with("tunnelled"));
    EXPECT_EQ(site.requests().size(), 2u);
}
