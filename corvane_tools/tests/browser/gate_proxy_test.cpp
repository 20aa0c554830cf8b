// The browser's gate as a proxy, spoken to byte for byte: plain requests
// sent on, tunnels opened, refusals answered 403 with their reason, and
// what was reached before guarding cut when guarding starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "corvane/platform/child_process.hpp"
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

corvane::http::AddressPolicy admitting(std::vector<std::string> hosts) {
    corvane::http::AddressPolicy policy;
    policy.admit_hosts = std::move(hosts);
    policy.admit_setting = "tools.allow_hosts";
    return policy;
}

// A gate started (and later guarded, and finally dropped) on the browser
// thread, serving this process's connections as a gate serves its browser's.
class GateHandle {
public:
    explicit GateHandle(browser::Gate::Mode mode, corvane::http::AddressPolicy policy = admitting({"127.0.0.1"}),
                        std::vector<pid_t> peers = {::getpid()}) {
        auto started = on_browser_thread<std::shared_ptr<browser::Gate>>([mode, &policy, &peers] {
            auto gate = browser::Gate::start(mode, policy);
            if (gate) (*gate)->serve([peers] { return peers; });
            return gate;
        });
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
            [this]() -> Result<std::vector<browser::Gate::Refusal>, std::string> {
                return std::vector<browser::Gate::Refusal>(gate_->refusals().begin(), gate_->refusals().end());
            });
        return copied ? *copied : std::vector<browser::Gate::Refusal>{};
    }
    std::uint64_t refusal_count() const {
        auto count = on_browser_thread<std::uint64_t>(
            [this]() -> Result<std::uint64_t, std::string> { return gate_->refusal_count(); });
        return count ? *count : 0;
    }
    void admit_operators_page(const std::string& host, std::uint16_t port) {
        (void)on_browser_thread<bool>([&]() -> Result<bool, std::string> {
            gate_->admit_operators_page(host, port);
            return true;
        });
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

}  // namespace

TEST(BrowserGateProxy, PlainRequestsGoOnOneByOne) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {{"Content-Type", "text/plain"}, {"Keep-Alive", "timeout=5"}}, "hello"});
    GateHandle gate(browser::Gate::Mode::guarded);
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
    GateHandle gate(browser::Gate::Mode::guarded);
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
    GateHandle gate(browser::Gate::Mode::guarded);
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

// Only the processes the gate serves (the browser the server started) use
// it: another process's connection is closed unanswered.
TEST(BrowserGateProxy, OnlyItsBrowsersConnectionsAreServed) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {}, "served"});
    const std::string request = "GET " + site.url("/page") + " HTTP/1.1\r\nHost: x\r\n\r\n";

    // Serving a child process: this one's own connection is no child's.
    auto sleeper = platform::ChildProcess::spawn(browser::runtime_executor(), {"/bin/sleep", {"30"}}, {});
    ASSERT_TRUE(sleeper) << sleeper.error();
    {
        GateHandle gate(browser::Gate::Mode::guarded, admitting({"127.0.0.1"}), {sleeper->pid()});
        EXPECT_EQ(get_through(gate.port(), site.url("/page")), "");
        EXPECT_TRUE(site.requests().empty());
    }
    sleeper->kill();

    // A process below the one served is served.
    GateHandle gate(browser::Gate::Mode::guarded);
    platform::ChildCommand command{"/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(gate.port()) +
                                                          "; printf '%s' '" + request + "' >&3; cat <&3"}};
    platform::ChildRunOptions options;
    options.child.stdin_mode = platform::ChildStdio::null;
    auto ran = corvane::testkit::run(platform::run_child(std::move(command), std::move(options)));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->stdout_text.ends_with("served")) << ran->stdout_text << ran->stderr_text;
    EXPECT_EQ(site.requests().size(), 1u);
}

// Connections past the cap are closed as they come, and one that sends no
// head is let go after the head deadline.
TEST(BrowserGateProxy, IdleConnectionsAreBoundedAndLetGo) {
    corvane::testkit::FixtureSite site;
    site.set("/page", {200, {}, "served"});
    GateHandle gate(browser::Gate::Mode::guarded);
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < browser::Gate::kMaxLinks; ++i) idle.push_back(std::make_unique<Client>(gate.port()));
    // While they are open, one more is closed unanswered.
    Client extra(gate.port());
    extra.send("GET " + site.url("/page") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(extra.rest(), "");
    EXPECT_TRUE(site.requests().empty());
    // The idle ones are closed by the gate within its head deadline, after
    // which a request is served again.
    for (auto& client : idle) EXPECT_EQ(client->rest(), "");
    EXPECT_TRUE(get_through(gate.port(), site.url("/page")).ends_with("served"));
}

// What was refused is kept bounded in number and size.
TEST(BrowserGateProxy, RefusalsAreKeptBounded) {
    GateHandle gate(browser::Gate::Mode::guarded, admitting({}));
    const std::string long_path(60000, 'a');
    for (int i = 0; i < 100; ++i) {
        const std::string answer = get_through(gate.port(), "http://127.0.0.1:9/" + std::to_string(i) + long_path);
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u);
    }
    EXPECT_EQ(gate.refusal_count(), 100u);
    const auto kept = gate.refusals();
    ASSERT_EQ(kept.size(), browser::Gate::kKeptRefusals);
    for (const auto& refusal : kept) {
        EXPECT_LE(refusal.target.size(), browser::Gate::kRefusalTextBytes + 3);
        EXPECT_LE(refusal.reason.size(), browser::Gate::kRefusalTextBytes + 3);
    }
    EXPECT_EQ(kept.back().target.rfind("http://127.0.0.1:9/99aaa", 0), 0u);
}

// The operator's own page is reached wherever it lies; what it leads to on
// this machine is not, and guarding ends the exception.
TEST(BrowserGateProxy, TheOperatorsPageIsTheOnlyException) {
    corvane::testkit::FixtureSite site;
    corvane::testkit::FixtureSite other;
    site.set("/page", {200, {}, "operator's page"});
    other.set("/private", {200, {}, "PRIVATE"});
    GateHandle gate(browser::Gate::Mode::guarded, admitting({}));
    gate.admit_operators_page("127.0.0.1", site.port());
    EXPECT_TRUE(get_through(gate.port(), site.url("/page")).ends_with("operator's page"));
    const std::string refused = get_through(gate.port(), other.url("/private"));
    EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
    EXPECT_TRUE(other.requests().empty());
    // The gate itself is never a place to go.
    EXPECT_EQ(get_through(gate.port(), "http://127.0.0.1:" + std::to_string(gate.port()) + "/x").rfind("HTTP/1.1 403 ", 0),
              0u);
    gate.guard(admitting({}));
    EXPECT_EQ(get_through(gate.port(), site.url("/page")).rfind("HTTP/1.1 403 ", 0), 0u);
    EXPECT_EQ(site.requests().size(), 1u);
}
