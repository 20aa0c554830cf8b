// The forms of HTTP/1 answers servers send, read the same over libcurl's
// connections and the client's own; and the request both write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/http/client.hpp"
#include "support/client_over.hpp"
#include "support/fake_server_io.hpp"
#include "support/loopback_socket.hpp"
#include "support/test_support.hpp"

using namespace corvane;

namespace {

// Answers each request with the next of its scripted byte strings, as they
// stand, and keeps each request's bytes. A script ending in "<close>" has
// the connection closed once it is written.
class RawServer {
public:
    // The socket listens before the thread starts, so url() has its port and a client may connect
    // as soon as the constructor returns.
    explicit RawServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        socket_ = testkit::listen_on_loopback("raw server", 16);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag is set first so that the loop ends, the shutdown wakes a thread
    // blocked in accept, and the join comes before the members the thread uses are destroyed. A
    // thread that is still reading from a client gets here only once that client closes its
    // connection.
    ~RawServer() {
        stopping_ = true;
        ::shutdown(socket_.fd, SHUT_RDWR);
        ::close(socket_.fd);
        thread_.join();
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(socket_.port) + path;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Connections are served one after another. The place in the script is kept outside the accept
    // loop, so a client that reconnects gets the next answer and not the first again. Once the
    // script is used up, a connection is closed without an answer.
    void serve() {
        std::size_t next = 0;
        while (!stopping_) {
            const int fd = ::accept(socket_.fd, nullptr, nullptr);
            if (fd < 0) return;
            std::string in;
            for (bool open = true; open && next < answers_.size();) {
                std::size_t end;
                // Reads until the blank line and the whole body are in, since one recv may return
                // less than a request. The second test relies on the first having set end. A
                // request whose body is 7 bytes is complete at end + 4 + 7 bytes.
                while ((end = in.find("\r\n\r\n")) == std::string::npos || in.size() < end + 4 + body_length(in, end)) {
                    char buffer[4096];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        // The peer closed or the read failed: a partly received request is neither
                        // recorded nor answered.
                        open = false;
                        break;
                    }
                    in.append(buffer, static_cast<std::size_t>(n));
                }
                if (!open) break;
                const std::size_t whole = end + 4 + body_length(in, end);
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before the answer is written, so a client that has its answer finds
                    // the request in requests().
                    requests_.push_back(in.substr(0, whole));
                }
                // Bytes past this request stay in the buffer as the start of the next one on the
                // same connection.
                in.erase(0, whole);
                std::string answer = answers_[next++];
                const bool close_after = answer.ends_with("<close>");
                // The marker is 7 characters long and is not sent. An answer that is only
                // "<close>" becomes empty, so the connection closes without a byte of reply.
                if (close_after) answer.resize(answer.size() - 7);
                testkit::send_all(fd, answer);
                if (close_after) open = false;
            }
            ::close(fd);
        }
    }

    // Looks for the header in a lower-cased copy of the head, with the line break before it so
    // that it matches only at the start of a line. That search text is 17 characters long, and
    // stoul skips the space before the digits. A request without the header counts as having no
    // body.
    static std::size_t body_length(const std::string& in, std::size_t head_end) {
        const std::string head = testkit::ascii_lower(in.substr(0, head_end));
        const auto at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    testkit::LoopbackSocket socket_;
    std::vector<std::string> answers_;
    std::atomic<bool> stopping_{false};
    // Mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The status, the headers named, the body, and how it ended.
boost::asio::awaitable<std::string> read_answer(http::Request request) {
    const http::Client client(testkit::client_options());
    auto response = co_await client.send(std::move(request));
    if (!response) co_return "error:" + response.error();
    std::string out = std::to_string(response->status);
    for (const auto& [name, value] : response->headers)
        if (name.starts_with("X-")) out += " " + name + "=" + value;
    // The lambda reads response by reference. It is awaited within the same expression, so both
    // the lambda and the response outlive the inner coroutine.
    out += " " + co_await [&]() -> boost::asio::awaitable<std::string> {
        std::string body;
        for (;;) {
            auto item = co_await response->body.recv();
            // A channel that closes without an end or an error gets a mark of its own, so it
            // cannot pass for either.
            if (!item) co_return body + "|closed";
            if (auto* bytes = std::get_if<http::BodyBytes>(&*item)) {
                body += bytes->data;
                continue;
            }
            if (std::holds_alternative<http::BodyError>(*item)) co_return body + "|error";
            co_return body + "|end";
        }
    }();
    co_return out;
}

class HttpResponseForms : public testkit::ClientOver {};
INSTANTIATE_TEST_SUITE_P(Connections, HttpResponseForms, CORVANE_EACH_CONNECTION);

}  // namespace

TEST_P(HttpResponseForms, EveryFramingOfABodyIsReadToItsEnd) {
    struct Case {
        const char* name;
        std::string answer;
        const char* method;
        std::string read;
    };
    // A head several times the first read's room: the room grows with what it holds so far.
    const std::string long_value(40000, 'v');
    // Only the final answer's headers count: X-Early from the 100 and the trailer X-T are missing
    // from the expected text, though both start with "X-". Spaces around a value are trimmed.
    // Bytes that came before a cut are still delivered: the last case gets "abc" and then 2 of the
    // 9 bytes announced, which reads as "abcde|error".
    const std::vector<Case> cases = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-One: a\r\n\r\nhello", "GET", "200 X-One=a hello|end"},
        {"a head longer than a read", "HTTP/1.1 200 OK\r\nX-Long: " + long_value + "\r\nContent-Length: 5\r\n\r\nhello",
         "GET", "200 X-Long=" + long_value + " hello|end"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
         "GET", "200 hello world|end"},
        {"until the connection closes", "HTTP/1.0 200 OK\r\nX-Old:  spaced \r\n\r\nuntil close<close>", "GET",
         "200 X-Old=spaced until close|end"},
        {"an informational answer first",
         "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 201 Created\r\nX-Late: 2\r\nContent-Length: 2\r\n\r\nok",
         "POST", "201 X-Late=2 ok|end"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "DELETE", "204 |end"},
        {"a head's length without its body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nX-H: h\r\n\r\n", "HEAD",
         "200 X-H=h |end"},
        {"a length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc<close>", "GET", "200 abc|error"},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n9\r\nde<close>", "GET",
         "200 abcde|error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server with a single answer, so nothing carries over from the case
        // before.
        RawServer server({c.answer});
        http::Request request;
        request.method = c.method;
        request.url = server.url();
        EXPECT_EQ(testkit::run(read_answer(request)), c.read);
    }
}

TEST_P(HttpResponseForms, AnAnswerThatIsNoneIsAFailure) {
    // Three ways to fail before a response exists: no bytes at all, a first line that is not HTTP,
    // and a length that is not a number.
    const std::vector<std::string> answers = {"<close>", "NOT HTTP AT ALL\r\n\r\n<close>",
                                              "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nhello"};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer);
        RawServer server({answer});
        http::Request request;
        request.url = server.url();
        const std::string read = testkit::run(read_answer(request));
        EXPECT_TRUE(read.starts_with("error:")) << read;
    }
    RawServer server({"<close>"});
    http::Request request;
    request.url = server.url();
    // The loop above checks only the prefix. Here the text itself is fixed, so both kinds of
    // connection must report an empty reply in the same words.
    EXPECT_EQ(testkit::run(read_answer(request)), "error:Empty reply from server");
}

// Both kinds of connection write the same request: the headers the client
// adds itself, the request's own in order, one it omits, an empty one.
TEST_P(HttpResponseForms, TheRequestIsWrittenAsLibcurlWritesIt) {
    // Two answers for two requests; the script goes on whether or not the second request comes
    // over a new connection.
    RawServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    http::Request post;
    post.method = "POST";
    post.url = server.url("/v1/chat?q=a%20b");
    post.headers = {{"Authorization", "Bearer k"}, {"X-Empty", ""}, {"Content-Type", "application/json"}};
    post.body = R"({"n":1})";
    EXPECT_EQ(testkit::run(read_answer(post)), "200 |end");
    http::Request get;
    get.url = server.url();
    get.omit_headers = {"Accept"};
    EXPECT_EQ(testkit::run(read_answer(get)), "200 |end");
    const auto port = server.url().substr(17, server.url().size() - 18);
    const auto requests = server.requests();
    // Stops the test here if a request is missing, since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    // The empty header is written as "X-Empty:" with nothing after the colon. Content-Length comes
    // after the request's own headers and is 7, the size of {"n":1}.
    EXPECT_EQ(requests[0], "POST /v1/chat?q=a%20b HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                               "\r\nAccept: */*\r\nAuthorization: Bearer k\r\nX-Empty:\r\nContent-Type: "
                               "application/json\r\nContent-Length: 7\r\n\r\n{\"n\":1}");
    // With Accept omitted and no body, Host is the only header left.
    EXPECT_EQ(requests[1], "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
}
