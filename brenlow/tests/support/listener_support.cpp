/*
 * Runs one serve call on an io_context with four threads and gives tests the means to talk to it.
 * The constructor starts the serve coroutine, port() polls the shared control for an endpoint, and
 * stop() or result() waits for the promise that the coroutine's completion handler fulfils, then
 * joins the threads. On the client side, curl() runs the curl program through curl_raw() and
 * splits its output into status, headers and body. echo_handler() answers with what it was asked,
 * so a test can compare both ends.
 */
#include "listener_support.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "corvane/async/mpsc.hpp"
#include "corvane/platform/process.hpp"

namespace brenlow::testkit {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using listener::HttpRequest;
using listener::HttpResponse;

ListenerRun::ListenerRun(Serve serve, const listener::ListenerLimits& limits)
    : finished_(done_.get_future().share()) {
    control_->set_limits(limits);
    // The guard keeps run() from returning while the serve call has nothing queued. The completion
    // handler drops it, so the threads can leave once the remaining work ends.
    auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
    asio::co_spawn(io_, serve(control_), [this, work](std::exception_ptr e, corvane::Result<void> result) mutable {
        // An exception becomes an error result, so result() returns it like any other failure
        // instead of throwing.
        if (e) result = corvane::Err{std::string("serve threw")};
        done_.set_value(std::move(result));
        work.reset();
    });
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
}

ListenerRun::~ListenerRun() { stop(); }

std::optional<unsigned short> ListenerRun::port(listener::ListenerRole role) {
    // Polls until the listener is up or its serve call has ended, however
    // long a busy machine takes to get there (a listener that never comes up
    // fails the test well inside ctest's limit instead of hanging it).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < give_up) {
        if (auto endpoint = control_->local_endpoint(role)) return endpoint->port();
        if (finished_.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            // The endpoint may have appeared between the look above and the end of the serve call,
            // so it is read once more before giving up.
            if (auto endpoint = control_->local_endpoint(role)) return endpoint->port();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

corvane::Result<void> ListenerRun::stop() {
    control_->stop();
    return result();
}

// Blocks until the serve call has ended. The shared future can be read repeatedly and joined_
// keeps the threads from being joined twice, so the destructor may call stop() after a test
// already did. It must not run on one of threads_, since a thread cannot join itself.
corvane::Result<void> ListenerRun::result() {
    auto outcome = finished_.get();
    if (!joined_) {
        joined_ = true;
        // Whatever still runs (a redirect listener, open connections) ends with the stop.
        control_->stop();
        for (auto& t : threads_) t.join();
    }
    return outcome;
}

namespace {

asio::awaitable<void> produce(corvane::async::UnboundedSender<std::string> tx) {
    auto executor = co_await asio::this_coro::executor;
    for (const char* piece : {"one\n", "two\n", "three\n"}) {
        tx.send(piece);
        // Posting yields to the executor after each piece, so the channel's reader can get a turn
        // before the next one is sent.
        co_await asio::post(executor, asio::use_awaitable);
    }
}

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits "HEAD\r\n\r\nBODY" output of curl -i, skipping interim (1xx) heads.
void parse_reply(CurlReply& reply) {
    // A view into stdout_text, which must stay unchanged while it is in use. For a "100 Continue"
    // head followed by a "200 OK" head and "hi", the first round sets status 100 and loops, the
    // second sets 200 and breaks, leaving "hi" as the body.
    std::string_view rest = reply.stdout_text;
    for (;;) {
        const auto end = rest.find("\r\n\r\n");
        // Without a blank line there is no complete head left: the body stays empty, and status
        // and headers keep what an earlier round set.
        if (end == std::string_view::npos) return;
        std::istringstream head{std::string(rest.substr(0, end))};
        rest.remove_prefix(end + 4);
        std::string line;
        std::getline(head, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        reply.status_line = line;
        const auto space = line.find(' ');
        reply.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
        reply.headers.clear();
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A header that repeats keeps its last value.
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        if (reply.status >= 200) break;
    }
    reply.body = std::string(rest);
}

}  // namespace

asio::awaitable<HttpResponse> echo_handler(HttpRequest request, listener::ConnectionInfo info) {
    HttpResponse response;
    const std::string target(request.target());
    if (target == "/throw") throw std::runtime_error("handler failed");
    if (target == "/stream") {
        auto [tx, rx] = corvane::async::make_unbounded<std::string>();
        response.headers.set(http::field::content_type, "text/plain");
        response.stream = std::make_shared<corvane::async::ChannelReceiver<std::string>>(std::move(rx));
        auto executor = co_await asio::this_coro::executor;
        // Detached, so the response is returned without waiting for the pieces to be produced.
        asio::co_spawn(executor, produce(std::move(tx)), asio::detached);
        co_return response;
    }
    response.headers.set(http::field::content_type, "text/plain");
    response.headers.set("x-peer-port", std::to_string(info.peer.port()));
    response.headers.set("x-protocol", std::string(info.http2 ? "h2" : "http/1.1") + (info.tls ? "+tls" : ""));
    response.body = std::string(request.method_string()) + " " + target +
                    " host=" + std::string(request[http::field::host]) + "\n" + request.body();
    co_return response;
}

CurlReply curl_raw(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-sS", "--max-time", "60"};
    // The caller's arguments come last, so a --max-time among them overrides the 60 seconds.
    all.insert(all.end(), args.begin(), args.end());
    auto run = corvane::platform::run_process("curl", all);
    CurlReply reply;
    if (!run) {
        reply.stderr_text = run.error();
        return reply;
    }
    reply.exit_code = run->exit_code;
    reply.stdout_text = run->stdout_text;
    reply.stderr_text = run->stderr_text;
    return reply;
}

CurlReply curl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-i"};
    all.insert(all.end(), args.begin(), args.end());
    CurlReply reply = curl_raw(all);
    parse_reply(reply);
    return reply;
}

// Returns void because a failing ASSERT leaves the function with a plain return. It ends this
// function, not its caller.
void openssl(const std::vector<std::string>& args) {
    auto run = corvane::platform::run_process("openssl", args);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
}

TlsFiles make_certificate(const std::filesystem::path& dir, const std::string& name) {
    TlsFiles files{(dir / (name + "-cert.pem")).string(), (dir / (name + "-key.pem")).string()};
    // With -nodes the key is written unencrypted and loads without a passphrase. The
    // subjectAltName entries let a client verify the server by address or by name.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             files.key, "-out", files.cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost"});
    return files;
}

// Port 0 lets the kernel choose. The acceptor closes on return, so the port is not reserved for
// the caller.
unsigned short unused_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace brenlow::testkit
